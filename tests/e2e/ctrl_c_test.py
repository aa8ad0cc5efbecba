#!/usr/bin/env python3
"""End-to-end test: Ctrl+C in the terminal keeps the typed goal and ends everything.

Usage: ctrl_c_test.py <build folder> [--road ROAD ...]

A terminal starts a command in a process group of its own and sends Ctrl+C's
SIGINT to that whole group: here WebKit's web and network processes are in
it too, as Kelvara's children. Two roads, each from a fresh configuration
folder, signed in through a service stand-in with the session in a private
keyring (scripts/e2e.sh runs it under tests/service/with_keyring.sh):

- make_run: scripts/run.sh <build folder>, as `make run` starts it, with the
  fake Live set and the service stand-in it starts itself;
- shell: the kelvara executable alone, as started straight from a shell,
  against a fake Live set and a stand-in of the check's own.

In each the card's goal is opened for editing and replaced by keys typed
into it; once the field holds them (nothing saved yet), SIGINT goes to the
group. The whole goal must be on disk, every process of the group (Kelvara,
WebKit's processes, and on the make_run road the fake set, the stand-in and
run.sh) must have ended within 2 s, the page's process must not have died on
the way, and there must be no sanitizer report.

Another road, make_run_fast, is make_run's with 300 keys typed about 1 ms
apart and the SIGINT 50 ms after the last, most of them still on their way
to the page: the quit waits for them while they come, and the whole goal is
on disk all the same; the group ends within the window's bound on that wait.

A third road, page_killed, is the shell's with SIGINT to Kelvara alone and
the page's process killed right after: the quit goes on without the page's
answer, and everything has ended within 2 s all the same. A fourth, hangup,
is the shell's with the terminal closed instead: SIGHUP to the group, with
the same outcome as Ctrl+C.

On the make_run road, once the first window shows the card, a second
scripts/run.sh (a second `make run`) must say that Kelvara is already
running and stop with status 1, starting nothing.
"""
import argparse
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from card_test import start_fake_live, stop_fake_live  # noqa: E402
from goal_quit_test import GOAL as FAST_GOAL  # noqa: E402
from goal_quit_test import (FIELD_LENGTH, FOCUS_GOAL, OPEN_GOAL, expect_whole_goal,  # noqa: E402
                            reach_card_with_goal, type_keys)
from question_test import wait_for_kelvara_port  # noqa: E402
from quit_test import end_run, end_session, verdict  # noqa: E402
from window_test import (CODE_LINE, Checks, StandIn, XServer, app_env, open_app, poll, process_stats,  # noqa: E402
                         start_driver, start_xvfb)

ROADS = ["make_run", "shell", "page_killed", "hangup", "make_run_fast"]
# Everything of the group has ended this long after the SIGINT.
ENDED_WITHIN = 2.0
# With keys still coming the quit waits for them, up to the window's bound
# of 60 s (src/window/quit_road.hpp), then the application's end, up to 10 s.
FAST_ENDED_WITHIN = 75.0
# Letters and digits only: each is its own key, whatever the keyboard map.
GOAL = "".join("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] for i in range(113))
BURST = 30

# Started by the driver as the browser: starts the command in a process group
# of its own, as a shell at a terminal does, and notes the group and the exit
# status.
GROUP_WRAPPER = """#!%s
import signal
import subprocess
import sys

command = %r + sys.argv[1:]
# A shell at a terminal starts its commands with SIGINT handled as usual,
# whatever it was where this check was started.
signal.signal(signal.SIGINT, signal.SIG_DFL)
child = subprocess.Popen(command, process_group=0)
with open(%r, "w") as handle:
    handle.write(str(child.pid))
status = child.wait()
with open(%r, "w") as handle:
    handle.write(str(status))
"""

QUESTION_FOCUSED = "return document.activeElement?.id === 'card-question';"
# Lines that tell of a quit that did not take the road whole.
ROAD_BROKEN = re.compile(r"page's process ended|quit: the page did not say|saves were not written|"
                         r"did not end within|Traceback")


class PrintedCodes:
    """The sign-in codes that run.sh's stand-in prints on the terminal (here
    the driver's log)."""

    def __init__(self, log_path):
        self.log_path = log_path

    def printed_code(self, email, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with open(self.log_path, "rb") as handle:
                for line in handle.read().decode(errors="replace").splitlines():
                    match = CODE_LINE.match(line)
                    if match and match.group(1) == email:
                        return match.group(2)
            time.sleep(0.2)
        return None


def live_port_free():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.bind(("127.0.0.1", 11000))
            return True
        except OSError:
            return False


def group_members(group):
    """The processes of the group `group` still running (zombies are done)."""
    members = []
    for pid, fields in process_stats():
        if int(fields[2]) != group or fields[0] == "Z":
            continue
        try:
            with open("/proc/%d/comm" % pid) as handle:
                members.append("%d %s" % (pid, handle.read().strip()))
        except OSError:
            continue
    return members


def read_number(path, seconds=30):
    """The number a wrapper wrote to `path`, waited for up to `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        if os.path.exists(path):
            with open(path) as handle:
                text = handle.read().strip()
            if text:
                return int(text)
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def type_goal(session, checks, x_server, fast=False):
    """Opens the goal for editing and replaces it with GOAL typed as real keys,
    until the field holds them all: only the field has them, nothing is saved.
    `fast`: FAST_GOAL instead, its keys about 1 ms apart, not waited for."""
    rect = session.window_rect()
    # Keys go to the window under the pointer (no window manager here).
    x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + 12)
    checks.expect("the goal opens for editing", session.execute(OPEN_GOAL), True)
    checks.expect("the goal field has the keys", poll(session, FOCUS_GOAL, True, seconds=10), True)
    if fast:
        type_keys(x_server, FAST_GOAL, pause=0.001)
        x_server.sync()
        time.sleep(0.05)
        return
    for start in range(0, len(GOAL), BURST):
        type_keys(x_server, GOAL[start:start + BURST])
        poll(session, FIELD_LENGTH, min(start + BURST, len(GOAL)), seconds=60)
    held = session.execute(FIELD_LENGTH)
    if held != len(GOAL):
        print("     focus: %r" % session.execute(
            "return [document.hasFocus(), document.activeElement?.outerHTML?.slice(0, 160),"
            " document.querySelector('.card__goal-text')?.textContent];"))
    checks.expect("the field holds every key", held, len(GOAL))


def expect_second_run_stops(checks, build, env):
    """A second scripts/run.sh while the first one's Kelvara runs says so and
    stops, starting nothing."""
    env = dict(env)
    env.pop("KELVARA_FAKE_LIVE", None)
    before = {pid for pid, _ in process_stats()}
    second = subprocess.run(["bash", os.path.join(REPO, "scripts", "run.sh"), os.path.abspath(build)], env=env,
                            capture_output=True, text=True, timeout=60)
    print("     the second run.sh said: %s" % second.stderr.strip())
    checks.expect("a second run.sh stops", second.returncode, 1)
    checks.expect_true("and says Kelvara is already running", "Kelvara is already running" in second.stderr,
                       second.stderr)
    started = [pid for pid, _ in process_stats() if pid not in before and os.path.exists("/proc/%d/exe" % pid)
               and os.path.basename(os.path.realpath("/proc/%d/exe" % pid)) == "kelvara"]
    checks.expect("it started no Kelvara", started, [])


def run_road(build, road):
    home = tempfile.mkdtemp(prefix="kelvara-ctrl-c-e2e-")
    group_file = os.path.join(home, "group")
    status_file = os.path.join(home, "status")
    fast = road == "make_run_fast"
    if road.startswith("make_run"):
        command = ["bash", os.path.join(REPO, "scripts", "run.sh"), os.path.abspath(build)]
    else:
        command = [os.path.abspath(os.path.join(build, "src", "kelvara"))]
    wrapper = os.path.join(home, "terminal")
    with open(wrapper, "w") as handle:
        handle.write(GROUP_WRAPPER % (sys.executable, command, group_file, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)

    wait_for_kelvara_port()
    fake, stand_in = None, None
    # The 2 s bound is the producer's: the sanitizer's leak scan at exit adds
    # a second or more here and is no part of it. quit_test.py takes the same
    # road (SIGINT) with leak detection on.
    extra = {"ASAN_OPTIONS": "detect_leaks=0"}
    if road.startswith("make_run"):
        # run.sh starts the fake set on Live's port and its own stand-in.
        deadline = time.monotonic() + 120
        while not live_port_free() and time.monotonic() < deadline:
            time.sleep(1)
        extra["KELVARA_FAKE_LIVE"] = "1"
    else:
        fake = start_fake_live()
        stand_in = StandIn()
        extra["KELVARA_SERVICE_ORIGIN"] = stand_in.origin
    xvfb, display = start_xvfb()
    env = app_env(display, home, extra)
    if road.startswith("make_run"):
        env.pop("KELVARA_SERVICE_ORIGIN", None)
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    print("--- typing the goal, then Ctrl+C to the group of %s" % road)
    try:
        if road == "shell":
            checks.expect_true("the fake Live set starts", fake is not None)
        session = open_app(base, wrapper)
        x_server = XServer(display)
        reach_card_with_goal(session, checks, stand_in or PrintedCodes(log_path))
        # "Start chatting" gives the question field the focus on a later frame:
        # the goal is opened once it has, or that focus would close it again.
        checks.expect("the question field takes the focus", poll(session, QUESTION_FOCUSED, True), True)
        if road == "make_run":
            expect_second_run_stops(checks, build, env)
        group = read_number(group_file)
        checks.expect_true("the command's group is known", group is not None)
        before = group_members(group)
        print("     the group: %s" % ", ".join(before))
        page_process = [int(member.split()[0]) for member in before if "WebKitWebProces" in member]
        checks.expect_true("WebKit's processes are in the group", page_process, before)
        type_goal(session, checks, x_server, fast)
        if road == "page_killed":
            os.kill(group, signal.SIGINT)  # Kelvara alone leads its group
            sent = time.monotonic()
            os.kill(page_process[0], signal.SIGKILL)
        else:
            os.killpg(group, signal.SIGHUP if road == "hangup" else signal.SIGINT)
            sent = time.monotonic()
        left = group_members(group)
        within = FAST_ENDED_WITHIN if fast else ENDED_WITHIN
        while left and time.monotonic() < sent + within + 18:
            time.sleep(0.02)
            left = group_members(group)
        took = time.monotonic() - sent
        print("     the group ended %.2f s after the signal" % took)
        checks.expect("every process of the group ends", left, [])
        checks.expect_true("within %.0f s" % within, took <= within, "%.2f s" % took)
        status = read_number(status_file)
        # run.sh answers an interrupt with 130, as a shell does; Kelvara's own
        # quit ends with 0.
        checks.expect("the command's exit status", status, 130 if road.startswith("make_run") else 0)
        with open(log_path, "rb") as handle:
            lines = handle.read().decode(errors="replace").splitlines()
        if road == "page_killed":
            # Killed before or after the quit began: it is then reloaded, and
            # the quit waits for it only once it has spoken again.
            checks.expect("the quit went on without the page",
                          [line for line in lines if "quit: the page did not say" in line], [])
        else:
            expect_whole_goal(checks, home, FAST_GOAL if fast else GOAL)
            checks.expect("the page lived to save it, and the quit took the road whole",
                          [line for line in lines if ROAD_BROKEN.search(line)], [])
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        end_session(session)
        group = read_number(group_file, seconds=0)
        if group is not None and group_members(group):
            os.killpg(group, signal.SIGKILL)
        end_run(checks, driver, xvfb, log, log_path, home)
        if stand_in:
            stand_in.stop()
        if fake:
            stop_fake_live(fake)
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--road", choices=ROADS, action="append")
    options = parser.parse_args()
    failed = []
    for road in options.road or ROADS:
        failed += ["%s: %s" % (road, name) for name in run_road(options.build, road)]
    return verdict("ctrl+c", failed)


if __name__ == "__main__":
    sys.exit(main())
