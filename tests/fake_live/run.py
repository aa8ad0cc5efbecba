#!/usr/bin/env python3
"""Runs the real Kelvara connector against a fake Live set, outside Live.

    python3 tests/fake_live/run.py --set tests/fixtures/live_set.json
        [--port 11000] [--reply-port 11001] [--hooks HOOKS]
        [--drop ADDRESS] [--delay ADDRESS=MS] [--oversize ADDRESS]
        [--tick-ms 100] [--port-file PATH] [--samples DIR] [--live-version 11.3.20]

--set         the set description (JSON; format in set_loader.py)
--port        UDP port the connector receives on, bound on 127.0.0.1 only
              (default 11000, Live's; 0 picks a free port, see --port-file)
--reply-port  port on 127.0.0.1 the replies go to (default 11001, Kelvara's)
--hooks       test hooks: inline JSON (starting with "{") or a JSON file; format
              in hooks.py: drop / delay / oversize replies of an address, and
              change the set after the n-th read of an address
--drop, --delay, --oversize
              shorthands for single reply hooks, each repeatable:
              --drop /live/kelvara/get/track_mixer
              --delay /live/kelvara/get/device_chain=3000
--tick-ms     how often the connector is ticked (default 100, as Live does)
--port-file   write the bound receive port there once bound
--samples     the folder of the set's audio files: missing ones are made there
              with sox before the connector starts (samples.py)
--live-version
              the Live version to model (fake_live.py says what each lacks;
              default the set's "live_version", else the newest)

Once the socket is bound the runner prints the single line "ready" on standard
output (and flushes it), so a spawning test can wait for it. It then ticks the
connector until SIGTERM or SIGINT, or until its standard input is closed when
standard input is a pipe; it exits with status 0 after unloading the connector
as Live would. A port it cannot bind ends it with status 1 and one line on
standard error. Connector log lines go to standard error.
"""

import argparse
import os
import select
import signal
import stat
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "remote-script"))

from Kelvara.kelvara import osc  # noqa: E402  (the real package, as Live loads it)
from Kelvara.kelvara.surface import KelvaraSurface  # noqa: E402

import hooks as hook_module  # noqa: E402
from fake_live import CInstance  # noqa: E402
from set_loader import load_set  # noqa: E402


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Run the Kelvara connector against a fake Live set.")
    parser.add_argument("--set", required=True, help="set description JSON")
    parser.add_argument("--port", type=int, default=11000)
    parser.add_argument("--reply-port", type=int, default=11001)
    parser.add_argument("--hooks", default=None, help="hooks JSON, inline or a file")
    parser.add_argument("--drop", action="append", default=[], metavar="ADDRESS")
    parser.add_argument("--delay", action="append", default=[], metavar="ADDRESS=MS")
    parser.add_argument("--oversize", action="append", default=[], metavar="ADDRESS")
    parser.add_argument("--tick-ms", type=float, default=100.0)
    parser.add_argument("--port-file", default=None)
    parser.add_argument("--samples", default=None)
    parser.add_argument("--live-version", default=None)
    return parser.parse_args(argv)


def hook_request(arguments):
    item = hook_module.parse_hooks(arguments.hooks)
    replies = list(item.get("replies", []))
    replies += [{"address": a, "action": "drop"} for a in arguments.drop]
    for item in arguments.delay:
        address, _, millis = item.rpartition("=")
        replies.append({"address": address, "action": "delay", "delay_ms": float(millis)})
    replies += [{"address": a, "action": "oversize"} for a in arguments.oversize]
    item["replies"] = replies
    return item


def _stdin_is_pipe():
    try:
        return stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode)
    except (OSError, ValueError):
        return False


def _stdin_closed():
    readable, _, _ = select.select([sys.stdin], [], [], 0)
    if not readable:
        return False
    return os.read(sys.stdin.fileno(), 4096) == b""


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    song, world = load_set(arguments.set, arguments.samples, arguments.live_version)
    log = lambda text: sys.stderr.write(text + "\n")
    item = hook_request(arguments)
    hooks = hook_module.Hooks(item, song, world, time.monotonic, encode=osc.encode_message)
    surface = KelvaraSurface(
        CInstance(song, log), port=arguments.port, reply_port=arguments.reply_port, reply_hook=hooks.on_reply
    )
    if surface.endpoint is None:
        sys.stderr.write("fake live: cannot bind 127.0.0.1:%d\n" % arguments.port)
        return 1
    hooks.on_change = surface.live.invalidate
    if arguments.port_file:
        with open(arguments.port_file, "w") as handle:
            handle.write("%d\n" % surface.endpoint.port)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    watch_stdin = _stdin_is_pipe()
    sys.stdout.write("ready\n")
    sys.stdout.flush()

    # Ticks start every tick_ms, as Live's display timer fires, however long the
    # connector took on the last one.
    tick = arguments.tick_ms / 1000.0
    due = time.monotonic()
    while not stopping:
        surface.update_display()
        hooks.send_due(lambda data: surface.endpoint.send(data))
        if watch_stdin and _stdin_closed():
            break
        due = max(due + tick, time.monotonic())
        time.sleep(max(due - time.monotonic(), 0.0))
    surface.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main())
