#!/usr/bin/env python3
"""End-to-end test of the road out of the real window while audio is analysed.

Usage: quit_analyses_test.py <path to the kelvara executable> [--road ROAD ...]
                             [--load LOAD ...]

A fake Live set whose track "Long Take" holds clips of two long files made
with sox for the run (never committed): a 600 s FLAC and a 20 min WAV, each
clip playing up to the 600 s an analysis may take. Two loads:

- six: six get_sample calls on six regions of the two files (two analyses
  run, four wait for a slot);
- one_file: two get_sample calls on one region (one analysis runs, the other
  call waits for its result).

For each load and each way a producer quits (the window's close, Ctrl+Q,
SIGTERM, SIGINT), from a fresh configuration folder: the calls are sent
without waiting for their answers, and once the analyses run the quit comes
(the page answers "app://quit" at once). The program must end with exit
status 0, with no sanitizer report (a leak left at exit is one) and no
toolkit fault in its output, within a bound that leaves room for the
window's own teardown on a slow, busy machine: the quit no longer waits for
the calls (3 s) nor for the analyses' own limit (8 s). The time it took is
printed; on a quiet machine it is under 2 s.
"""
import argparse
import copy
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from card_test import stop_fake_live  # noqa: E402
from quit_test import WRAPPER, end_run, end_session, quit_and_expect_clean_exit, verdict  # noqa: E402
from window_test import (LEAK_DETECTION, PAGE_RUNNING, Checks, XServer, app_env, open_app,  # noqa: E402
                         poll, start_driver, start_xvfb)

ROADS = ["close", "ctrl_q", "sigterm", "sigint"]
RATE = 44100
# The track whose clips play the long files, and the clips: (file, start and
# end in seconds); an analysis takes at most 600 s of audio.
TRACK = 12
CLIPS = [("long.flac", 0, 600), ("long.flac", 0, 300), ("long.flac", 300, 600),
         ("long.wav", 0, 600), ("long.wav", 600, 1200), ("long.wav", 300, 900)]
LOADS = {"six": list(range(6)), "one_file": [0, 0]}
# What sox makes: the FLAC of 600 s, the WAV of 20 min, both stereo.
FILES = {"long.flac": ("600", "sine 220 sine 330"), "long.wav": ("1200", "sine 110 sine 440")}
# The program has ended this long after the quit.
ENDED_WITHIN = 10
# How long the calls are given to reach their analyses before the quit.
ANALYSES_START = 1.5

ASK_TOOL = """
const done = arguments[arguments.length - 1];
window.kelvara.invoke('execute_tool', { name: 'get_device_params', args: { track: 0, path: [0] }, context: null }).then(
  (value) => done({ value: value }), (error) => done({ error: error }));
"""

# Sends the get_sample calls without awaiting them, and plays the page's part
# of the quit at once.
SEND_SAMPLE_CALLS = """
const [track, slots] = [arguments[0], arguments[1]];
window.kelvara.listen('app://quit', () => window.kelvara.invoke('quit_ready', {}));
window.quitCheckAnswers = [];
for (const slot of slots) {
  window.kelvara.invoke('execute_tool', { name: 'get_sample', args: { track: track, slot: slot }, context: null })
    .catch((error) => error)
    .then((answer) => window.quitCheckAnswers.push(JSON.stringify(answer).slice(0, 300)));
}
return true;
"""
SAMPLE_ANSWERS = "return window.quitCheckAnswers;"


def make_files(folder):
    for name, (seconds, synth) in FILES.items():
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", os.path.join(folder, name),
                        "synth", seconds] + synth.split(), check=True)


def write_set(folder):
    """The fixture set with the long files' clips on the track "Long Take"."""
    with open(os.path.join(REPO, "tests/fixtures/live_set.json"), encoding="utf-8") as handle:
        description = json.load(handle)
    described = copy.deepcopy(description)
    track = described["tracks"][TRACK]
    frames = dict((name, int(seconds) * RATE) for name, (seconds, _) in FILES.items())
    track["clips"] = [
        {"name": "%s %d-%d" % (name, start, end), "looping": False, "start_marker": float(start),
         "end_marker": float(end),
         "sample": {"file": name, "rate": RATE, "frames": frames[name], "warping": False}}
        for name, start, end in CLIPS]
    path = os.path.join(folder, "long_set.json")
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(described, handle)
    return path


def start_fake_live(set_path, samples):
    """The fake set on Live's port, its audio in `samples`; other test runs on
    this machine may hold the port for a while, so a refused bind is tried again."""
    for _ in range(30):
        fake = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "tests/fake_live/run.py"), "--set", set_path,
             "--samples", samples],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if fake.stdout.readline().strip() == b"ready":
            return fake
        fake.wait(timeout=10)
        time.sleep(2)
    return None


def link_answers(answer):
    value = answer.get("value")
    return isinstance(value, dict) and value.get("missing_reason") != "not_connected"


def run_road(binary, samples, set_path, load, road):
    home = tempfile.mkdtemp(prefix="kelvara-quit-analyses-e2e-")
    status_file = os.path.join(home, "status")
    wrapper = os.path.join(home, "kelvara")
    with open(wrapper, "w") as handle:
        handle.write(WRAPPER % (binary, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    xvfb, display = start_xvfb()
    env = app_env(display, home, dict(LEAK_DETECTION, **{"KELVARA_SERVICE_ORIGIN": "http://127.0.0.1:1"}))
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    fake = None
    print("--- quitting by %s with %s" % (road, load))
    try:
        fake = start_fake_live(set_path, samples)
        checks.expect_true("the fake Live set starts", fake is not None)
        if fake is None:
            raise RuntimeError("Live's port is held by another run")
        session = open_app(base, wrapper)
        x_server = XServer(display)
        checks.expect("the page runs", poll(session, PAGE_RUNNING, True), True)
        deadline = time.monotonic() + 30
        answer = session.execute_async(ASK_TOOL)
        while not link_answers(answer) and time.monotonic() < deadline:
            time.sleep(0.5)
            answer = session.execute_async(ASK_TOOL)
        checks.expect_true("the fake set answers a tool call", link_answers(answer), repr(answer)[:200])
        checks.expect("the sample calls are sent", session.execute(SEND_SAMPLE_CALLS, TRACK, LOADS[load]), True)
        time.sleep(ANALYSES_START)
        answers = session.execute(SAMPLE_ANSWERS)
        checks.expect("the analyses still run when the quit comes", answers, [])
        quit_and_expect_clean_exit(checks, driver, binary, road, x_server, display, session, status_file, ENDED_WITHIN)
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        end_session(session)
        if fake:
            stop_fake_live(fake)
        end_run(checks, driver, xvfb, log, log_path, home)
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--road", choices=ROADS, action="append")
    parser.add_argument("--load", choices=sorted(LOADS), action="append")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    if shutil.which("sox") is None:
        print("quit with analyses end-to-end: skipped, sox is not installed")
        return 0
    samples = tempfile.mkdtemp(prefix="kelvara-long-audio-")
    failed = []
    try:
        make_files(samples)
        set_path = write_set(samples)
        for load in options.load or sorted(LOADS):
            for road in options.road or ROADS:
                failed += ["%s %s: %s" % (road, load, name)
                           for name in run_road(binary, samples, set_path, load, road)]
    finally:
        shutil.rmtree(samples, ignore_errors=True)
    return verdict("quit with analyses", failed)


if __name__ == "__main__":
    sys.exit(main())
