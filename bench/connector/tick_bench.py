#!/usr/bin/env python3
"""The connector at Live's cadence: the largest reads on the 600-track fixture set.

Runs the real connector in this process on the fake Live set, ticked every
100 ms (as Live calls update_display) with its own tick budget, and plays
Kelvara's side over loopback: the reads of get_mixer (master, returns, one
track_mixer per track, all sent at once) and of get_device_chains (per track a
fingerprint, the pages, the fingerprint again, every track at once), with
the poller's reads (counts, selection, bulk track_data and mixer_data sweeps)
sent every second meanwhile. For each tool: the wall time until the last
reply, the slowest single reply (Kelvara gives each query 2 s), and the
connector's time per tick (median, largest) against its budget. Run by hand:

    python3 bench/connector/tick_bench.py [--tick-ms 100] [--tracks 512] [--runs 3]
"""

import argparse
import os
import select
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "fake_live"))
sys.path.insert(0, os.path.join(REPO, "remote-script"))
sys.path.insert(0, REPO)

from Kelvara.kelvara import osc  # noqa: E402
from Kelvara.kelvara.surface import KelvaraSurface  # noqa: E402
from fake_live import CInstance  # noqa: E402
from set_loader import load_set  # noqa: E402
from tests.connector import reads  # noqa: E402

FIXTURE = os.path.join(REPO, "tests", "fixtures", "live_set.json")
QUERY_LIMIT_SECONDS = 2.0
PAGE_DEVICES = 256


class Bench(object):
    def __init__(self, tick_seconds):
        self.song, self.world = load_set(FIXTURE)
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
        self.client.bind(("127.0.0.1", 0))
        self.surface = KelvaraSurface(CInstance(self.song), port=0, reply_port=self.client.getsockname()[1])
        self.server = ("127.0.0.1", self.surface.endpoint.port)
        self.tick_seconds = tick_seconds
        self.tick_times = []
        self.next_tick = time.monotonic()
        self.next_poll = time.monotonic()
        self.sent = {}  # (address, key) -> send times, oldest first

    def send(self, address, args, keys):
        self.client.sendto(osc.encode_message(address, list(args)), self.server)
        self.sent.setdefault((address, tuple(args[:keys])), []).append(time.monotonic())

    def run_until(self, done, handle):
        """Ticks at the cadence and hands every reply to handle until done()."""
        latencies = []
        started = time.monotonic()
        while not done():
            now = time.monotonic()
            if now >= self.next_poll:
                for address, args in reads.poll_reads(self.song):
                    self.client.sendto(osc.encode_message(address, list(args)), self.server)
                self.next_poll = now + 1.0
            if now >= self.next_tick:
                began = time.monotonic()
                self.surface.update_display()
                self.tick_times.append(time.monotonic() - began)
                self.next_tick = max(self.next_tick + self.tick_seconds, time.monotonic())
            timeout = max(min(self.next_tick, self.next_poll) - time.monotonic(), 0)
            ready, _, _ = select.select([self.client], [], [], timeout)
            while ready:
                address, args = osc.decode_message(self.client.recv(65536))
                latency = handle(address, args)
                if latency is not None:
                    latencies.append(latency)
                ready, _, _ = select.select([self.client], [], [], 0)
        return time.monotonic() - started, latencies

    def answered(self, address, keys):
        times = self.sent.get((address, keys))
        return time.monotonic() - times.pop(0) if times else None

    def get_mixer(self, tracks):
        self.tick_times = []
        wanted = {"/live/kelvara/get/master_mixer": 1, "/live/return/get/num_returns": 1,
                  "/live/kelvara/get/return_mixer": len(self.song.return_tracks),
                  "/live/kelvara/get/track_mixer": tracks}
        self.send("/live/return/get/num_returns", [], 0)
        self.send("/live/kelvara/get/master_mixer", [], 0)
        for index in range(len(self.song.return_tracks)):
            self.send("/live/kelvara/get/return_mixer", [index], 1)
        for track in range(tracks):
            self.send("/live/kelvara/get/track_mixer", [track], 1)
        left = dict(wanted)

        def handle(address, args):
            if address not in left:
                return None
            keys = 1 if address.endswith(("track_mixer", "return_mixer")) else 0
            latency = self.answered(address, tuple(args[:keys]))
            if latency is not None:
                left[address] -= 1
            return latency

        return self.run_until(lambda: not any(left.values()), handle)

    def get_device_chains(self, tracks):
        self.tick_times = []
        fingerprint, page = "/live/kelvara/get/device_chain/fingerprint", "/live/kelvara/get/device_chain"
        state = {}  # track -> "first", "pages", "last", "done"
        for track in range(tracks):
            state[track] = "first"
            self.send(fingerprint, [track], 1)

        def handle(address, args):
            if address not in (fingerprint, page) or not args or args[0] not in state:
                return None
            track = args[0]
            latency = self.answered(address, (track,) if address == fingerprint else (track, args[1]))
            if latency is None:
                return None
            if address == fingerprint and state[track] == "first":
                state[track] = "pages"
                self.send(page, [track, 0, PAGE_DEVICES], 2)
            elif address == page:
                offset, total = args[1], args[2]
                listed = (len(args) - 3) // 5
                if offset + listed < total and listed > 0:
                    self.send(page, [track, offset + listed, PAGE_DEVICES], 2)
                else:
                    state[track] = "last"
                    self.send(fingerprint, [track], 1)
            elif address == fingerprint:
                state[track] = "done"
            return latency

        return self.run_until(lambda: all(s == "done" for s in state.values()), handle)

    def close(self):
        self.surface.disconnect()
        self.client.close()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(int(len(ordered) * share), len(ordered) - 1)] if ordered else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tick-ms", type=float, default=100.0)
    parser.add_argument("--tracks", type=int, default=512)
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    bench = Bench(arguments.tick_ms / 1000.0)
    budget_ms = bench.surface._tick_budget * 1000
    print("connector ticked every %.0f ms, budget %.0f ms per tick, %d tracks read"
          % (arguments.tick_ms, budget_ms, arguments.tracks))
    try:
        for tool in ("get_mixer", "get_device_chains"):
            for run in range(arguments.runs):
                wall, latencies = getattr(bench, tool)(arguments.tracks)
                ticks = [t * 1000 for t in bench.tick_times]
                print("%-18s run %d: all replies in %6.0f ms | slowest reply %5.0f ms (limit %.0f) | "
                      "%d replies | ticks: %d, connector ms per tick median %.1f, p90 %.1f, largest %.1f"
                      % (tool, run + 1, wall * 1000, max(latencies) * 1000, QUERY_LIMIT_SECONDS * 1000,
                         len(latencies), len(ticks), percentile(ticks, 0.5), percentile(ticks, 0.9), max(ticks)))
    finally:
        bench.close()


if __name__ == "__main__":
    main()
