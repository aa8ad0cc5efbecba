#!/usr/bin/env python3
"""End-to-end test: a goal typed and followed at once by a quit is whole on disk.

Usage: goal_quit_test.py <path to the kelvara executable>

Against the fake Live set, from a fresh configuration folder: the card's goal
is opened for editing (✎), selected whole and replaced by 300 characters
typed as real keys; 50 ms after the last key the program is asked to quit,
once by each road (Ctrl+Q, the window manager's close, SIGTERM). The page
saves its latest unsaved state on "app://quit" and then says quit_ready; the
set's thread file must hold the whole typed goal, and the program must end
with status 0 and no sanitizer report.

Not yet in scripts/e2e.sh: under the driver the goal field does not take the
keyboard focus after its ✎ is clicked, so the typed keys are lost before the
quit is reached.
"""
import argparse
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from card_test import CLICK_BUTTON, TYPE_INTO, poll_text, start_fake_live, stop_fake_live  # noqa: E402
from quit_test import QUIT_WITHIN, SANITIZER_REPORT, WRAPPER, quit_by, threads_text  # noqa: E402
from window_test import (PAGE_RUNNING, Checks, XServer, app_process, finish_setup,  # noqa: E402
                         free_port, poll, start_xvfb, toolkit_faults)

ROADS = ["ctrl_q", "close", "sigterm"]
# Letters and digits only: each is its own key, whatever the keyboard map.
GOAL = ("".join("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] for i in range(300)))
GOAL_TEXT = "return document.querySelector('.card__goal-text')?.textContent ?? null;"
OPEN_GOAL = """
const button = document.querySelector('button#goal');
if (!button) return false;
button.click();
return true;
"""
FOCUS_GOAL = """
const input = document.querySelector('input#goal');
if (!input) return false;
input.focus();
input.select();
return document.activeElement === input;
"""
GOAL_FOCUSED = "return document.activeElement?.id === 'goal' && document.activeElement.tagName === 'INPUT';"


def type_keys(x_server, text):
    for char in text:
        x_server.press_keys([char])
        time.sleep(0.005)


def run_road(binary, road):
    home = tempfile.mkdtemp(prefix="kelvara-goal-quit-e2e-")
    status_file = os.path.join(home, "status")
    wrapper = os.path.join(home, "kelvara")
    with open(wrapper, "w") as handle:
        handle.write(WRAPPER % (binary, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    xvfb, display = start_xvfb()
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": home,
        "NO_AT_BRIDGE": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
        "KELVARA_SERVICE_ORIGIN": "http://127.0.0.1:1",
    })
    env.pop("WAYLAND_DISPLAY", None)
    port = free_port()
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=log, stderr=log,
                              start_new_session=True)
    checks = Checks()
    session = None
    print("--- typing the goal, then quitting by %s" % road)
    try:
        webdriver.wait_ready("http://127.0.0.1:%d" % port, 30)
        session, _ = webdriver.new_session("http://127.0.0.1:%d" % port, {"alwaysMatch": {
            "browserName": "kelvara",
            "webkitgtk:browserOptions": {"binary": wrapper, "args": ["--automation"]}}})
        session.set_script_timeout(20000)
        x_server = XServer(display)
        checks.expect("the page runs", poll(session, PAGE_RUNNING, True), True)
        finish_setup(session, checks, install=False)
        checks.expect("the card asks for a goal", poll_text(session, "What are you making?"), True)
        checks.expect("typing a first goal", session.execute(TYPE_INTO, "#session-goal", "a first goal"), True)
        checks.expect("Start chatting", session.execute(CLICK_BUTTON, "Start chatting"), True)
        checks.expect("the goal row shows", poll(session, GOAL_TEXT, "a first goal"), "a first goal")
        # A real click: the window then has the keyboard, under the pointer.
        # The pointer over the card gives it the keyboard (no window manager
        # here); the goal opens for editing as by its ✎.
        rect = session.window_rect()
        x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + 12)
        checks.expect("the goal opens for editing", session.execute(OPEN_GOAL), True)
        focused = poll(session, GOAL_FOCUSED, True, seconds=3) or poll(session, FOCUS_GOAL, True, seconds=10)
        if not focused:
            print("     focus: %r" % session.execute(
                "return [document.hasFocus(), document.activeElement?.outerHTML?.slice(0, 160)];"))
        checks.expect("the goal field has the keys", focused, True)
        x_server.press_keys(["Control_L", "a"])
        time.sleep(0.1)
        type_keys(x_server, GOAL)
        time.sleep(0.05)
        pid = app_process(driver.pid, binary)
        checks.expect_true("the application runs", pid is not None)
        quit_by(road, checks, x_server, display, pid)
        asked = time.monotonic()
        while app_process(driver.pid, binary) is not None and time.monotonic() < asked + QUIT_WITHIN:
            time.sleep(0.1)
        checks.expect("the application ends", app_process(driver.pid, binary), None)
        for _ in range(50):
            if os.path.exists(status_file):
                break
            time.sleep(0.1)
        with open(status_file) as handle:
            checks.expect("its exit status", handle.read().strip(), "0")
        written = threads_text(home)
        checks.expect("the whole goal is on disk", '"%s"' % GOAL in written, True)
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        if session:
            try:
                session.delete()
            except Exception:  # noqa: BLE001 - the driver's session ended with the program
                pass
        os.killpg(driver.pid, signal.SIGTERM)
        driver.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
        with open(log_path, "rb") as handle:
            output = handle.read().decode(errors="replace")
        reports = [line for line in output.splitlines() if any(mark in line for mark in SANITIZER_REPORT)]
        checks.expect("no sanitizer report", reports, [])
        checks.expect("no Gtk-CRITICAL or Gtk-WARNING line in the output", toolkit_faults(log_path), [])
        if checks.failures:
            print("--- output of the driver and the application:")
            print(output[-6000:])
        shutil.rmtree(home, ignore_errors=True)
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--road", choices=ROADS, action="append")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    fake = start_fake_live()
    if fake is None:
        print("FAIL the fake Live set did not start")
        return 1
    failed = []
    try:
        for road in options.road or ROADS:
            failed += ["%s: %s" % (road, name) for name in run_road(binary, road)]
    finally:
        stop_fake_live(fake)
    if failed:
        print("goal quit end-to-end: %d failed" % len(failed))
        return 1
    print("goal quit end-to-end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
