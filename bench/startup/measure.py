#!/usr/bin/env python3
"""Start-up time to the first painted page, and idle memory, of the real window.

    python3 bench/startup/measure.py build/src/kelvara [--bare build/bench/startup/bare_window]
                                     [--runs 5] [--idle 5]

Each run starts Kelvara under a fresh Xvfb with an empty configuration (so the
web view's storage starts cold, as on a first start), with
KELVARA_STARTUP_PROBE=1, which makes the window write "startup: page painted"
once the page has loaded and drawn two frames. The time from starting the
process to that line is the start-up time; the other "startup: <step>" lines
it writes on the way (the window shown, its services started) are timed the
same way and their medians printed, to show what the first paint waits for. After `--idle` seconds without
input, the memory of Kelvara and of the web view's helper processes is read
from /proc (RSS and PSS). With --bare, each run also starts the bare WebKitGTK
window (bench/startup/bare_window.cpp, one small local page) the same way, and
the medians are printed side by side with their ratio. Prints each run and the
medians.
"""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from window_test import descendants, start_xvfb  # noqa: E402


def memory_kib(pid):
    """(RSS, PSS) in KiB of one process, from smaps_rollup."""
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as handle:
            for line in handle:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as handle:
            return handle.read().strip()
    except OSError:
        return "?"


def one_run(binary, idle_seconds, args=()):
    home = tempfile.mkdtemp(prefix="kelvara-bench-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, KELVARA_STARTUP_PROBE="1",
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1")
    started = time.monotonic()
    app = subprocess.Popen([binary, *args], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    painted_after = None
    steps = {}
    try:
        deadline = started + 60
        buffered = b""
        while painted_after is None and time.monotonic() < deadline:
            ready, _, _ = select.select([app.stderr], [], [], 1)
            if not ready:
                continue
            chunk = os.read(app.stderr.fileno(), 4096)
            if not chunk:
                break
            arrived = time.monotonic() - started
            buffered += chunk
            for line in buffered.decode(errors="replace").splitlines():
                if line.startswith("startup: "):
                    steps.setdefault(line[len("startup: "):], arrived)
            if "page painted" in steps:
                painted_after = steps["page painted"]
        if painted_after is None:
            raise RuntimeError("the page was never painted: " + buffered.decode(errors="replace"))
        time.sleep(idle_seconds)
        processes = [app.pid] + descendants(app.pid)
        per_process = [(process_name(pid), *memory_kib(pid)) for pid in processes]
    finally:
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)
    return painted_after, per_process, steps


def print_steps(label, runs_steps):
    """The median time of each start-up step over the runs that wrote it, in order."""
    names = sorted({name for steps in runs_steps for name in steps},
                   key=lambda name: statistics.median(
                       steps[name] for steps in runs_steps if name in steps))
    parts = ["%s %.0f ms" % (name, statistics.median(
        steps[name] * 1000 for steps in runs_steps if name in steps)) for name in names]
    print("%s start-up steps (median): %s" % (label, "; ".join(parts)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--bare", help="the bare WebKitGTK window to compare with")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)

    times, totals_rss, totals_pss, own_rss = [], [], [], []
    bare_times, bare_pss = [], []
    app_steps, bare_steps = [], []
    for run in range(1, options.runs + 1):
        if options.bare:
            painted, per_process, steps = one_run(os.path.abspath(options.bare), options.idle)
            bare_steps.append(steps)
            bare_times.append(painted * 1000)
            bare_pss.append(sum(entry[2] for entry in per_process))
            print("run %d: bare window first paint %.0f ms; idle PSS %.1f MiB"
                  % (run, painted * 1000, bare_pss[-1] / 1024))
        painted, per_process, steps = one_run(binary, options.idle)
        app_steps.append(steps)
        rss = sum(entry[1] for entry in per_process)
        pss = sum(entry[2] for entry in per_process)
        times.append(painted * 1000)
        totals_rss.append(rss)
        totals_pss.append(pss)
        own_rss.append(per_process[0][1])
        detail = ", ".join("%s %.1f MiB" % (name, rss_kib / 1024) for name, rss_kib, _ in per_process)
        print("run %d: first paint %.0f ms; idle RSS %.1f MiB, PSS %.1f MiB (%s)"
              % (run, painted * 1000, rss / 1024, pss / 1024, detail))
    print("median over %d runs: start-up to first painted page %.0f ms; idle memory of "
          "kelvara %.1f MiB RSS; with the web view's processes %.1f MiB RSS, %.1f MiB PSS"
          % (options.runs, statistics.median(times), statistics.median(own_rss) / 1024,
             statistics.median(totals_rss) / 1024, statistics.median(totals_pss) / 1024))
    print_steps("Kelvara", app_steps)
    if bare_times:
        print_steps("bare window", bare_steps)
        print("bare WebKitGTK window: first paint %.0f ms, idle PSS %.1f MiB; Kelvara / bare: "
              "first paint %.2fx, PSS %.2fx"
              % (statistics.median(bare_times), statistics.median(bare_pss) / 1024,
                 statistics.median(times) / statistics.median(bare_times),
                 statistics.median(totals_pss) / statistics.median(bare_pss)))


if __name__ == "__main__":
    main()
