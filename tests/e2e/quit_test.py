#!/usr/bin/env python3
"""End-to-end test of the road out of the real window with work still queued.

Usage: quit_test.py <path to the kelvara executable>

For each way a producer quits (Ctrl+Q, the window manager's close, the same
close while the application menu or the web view's own right-click menu (in
a text field) is open, SIGTERM, SIGINT, and the close, Ctrl+Q, SIGTERM and
SIGINT 2 s after 120 tool calls went to a fake Live set that stopped
answering), from a fresh
configuration folder: 300 loads and 30 saves of distinct sets are sent
without waiting for their answers (room left in the save queue), then the
quit comes. On "app://quit" the check sends one last save of its own before
it says quit_ready. The program must end within a few seconds with exit
status 0, with no sanitizer report (a leak left at exit is one) and no
toolkit fault in its output, and every save it admitted (the last one among
them) must be on disk.
"""
import argparse
import glob
import os
import shutil
import signal
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from card_test import start_fake_live, stop_fake_live  # noqa: E402
from window_test import (LEAK_DETECTION, PAGE_RUNNING, Checks, XServer, app_env, app_process, geometry,  # noqa: E402
                         open_app, poll, start_driver, start_xvfb, toolkit_faults, toplevel_of, wait_for_menu)

LOADS = 300
SAVES = 30
# The quit waits for a silent page at most 13 s (src/window/quit_road.hpp)
# and 3 s for the saves; the rest is room for a slow, busy machine running
# the sanitized build.
QUIT_WITHIN = 25
ROADS = ["ctrl_q", "close", "close_with_menu", "close_with_page_menu", "sigterm", "sigint",
         "close_with_tool_calls", "ctrl_q_with_tool_calls", "sigterm_with_tool_calls",
         "sigint_with_tool_calls"]
# Tool calls sent to a Live set that has stopped answering: 8 run, 56 wait.
TOOL_CALLS = 120

# Queues the loads and saves without awaiting them, and plays the page's
# part of the quit. Answers which saves were refused at once.
QUEUE_WORK = """
const done = arguments[arguments.length - 1];
const [loads, saves] = [arguments[0], arguments[1]];
const save = (set, question) => window.kelvara.invoke('save_thread', {
  setId: set, exchanges: [[question, 'an answer', null]], note: [], nextBullet: 0, outcomes: []});
window.kelvara.listen('app://quit', () => {
  save('quit-check-last', 'the last change before the quit')
    .finally(() => window.kelvara.invoke('quit_ready', {}));
});
for (let i = 0; i < loads; i++) window.kelvara.invoke('load_thread', { setId: 'quit-check-load-' + i }).catch(() => {});
const refused = [];
const answers = [];
for (let i = 0; i < saves; i++) {
  answers.push(save('quit-check-' + i, 'question ' + i).catch((error) => {
    if (String(JSON.stringify(error)).includes('too_many_saves')) refused.push(i);
  }));
}
// A refusal is answered as its save arrives, admitted saves wait behind the
// loads: once a call sent after the saves is answered, every refusal is in.
window.kelvara.invoke('connection_status', {}).catch(() => {}).then(() => done(refused));
"""

ASK_TOOL = """
const done = arguments[arguments.length - 1];
window.kelvara.invoke('execute_tool', { name: 'get_device_params', args: { track: 0, path: [0] }, context: null }).then(
  (value) => done({ value: value }), (error) => done({ error: error }));
"""

SEND_TOOL_CALLS = """
window.quitCheckAnswered = 0;
for (let i = 0; i < arguments[0]; i++) {
  window.kelvara.invoke('execute_tool', { name: 'get_device_params', args: { track: 0, path: [0] }, context: null })
    .catch((error) => error)
    .then((answer) => { window.quitCheckAnswered += 1; window.quitCheckLast = answer; });
}
return true;
"""
TOOL_CALLS_ANSWERED = "return [window.quitCheckAnswered, JSON.stringify(window.quitCheckLast || null).slice(0, 200)];"

WRAPPER = """#!/bin/sh
"%s" "$@"
echo $? > "%s"
"""

SANITIZER_REPORT = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def threads_text(home):
    text = b""
    for path in glob.glob(os.path.join(home, "config", "app.kelvara.desktop", "threads", "*")):
        if os.path.isfile(path):
            with open(path, "rb") as handle:
                text += handle.read()
    return text.decode(errors="replace")


def link_answers(answer):
    """Whether a tool call's answer came over a connected Live link."""
    value = answer.get("value")
    return isinstance(value, dict) and value.get("missing_reason") != "not_connected"


# The middle of the first text field shown: the web view's own menu opens there.
FIELD_CENTER = """
const box = [...document.querySelectorAll('input:not([type=hidden]):not([type=checkbox]), textarea')]
  .map((field) => field.getBoundingClientRect())
  .find((rect) => rect.width > 0 && rect.height > 0);
return box ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
"""


def quit_by(road, checks, x_server, display, pid, session=None):
    if road.startswith("sigterm"):
        os.kill(pid, signal.SIGTERM)
        return
    if road.startswith("sigint"):
        os.kill(pid, signal.SIGINT)
        return
    if road.startswith("ctrl_q"):
        # Keys go to the window under the pointer (no window manager here);
        # the X server takes the move before the keys sent after it.
        window = toplevel_of(display, pid)
        checks.expect_true("the window is found for Ctrl+Q", window is not None)
        if window is not None:
            left, top, width, height = geometry(display, window)
            x_server.move_pointer(left + width // 2, top + min(height // 2, 12))
        x_server.press_keys(["Control_L", "q"])
        return
    window = toplevel_of(display, pid)
    checks.expect_true("the window is found to close", window is not None)
    if window is None:
        return
    if road == "close_with_menu":
        x_server.press_keys(["F10"])
        checks.expect("the application menu opens", wait_for_menu(x_server), True)
    if road == "close_with_page_menu":
        left, top, _, _ = geometry(display, window)
        # Only a text field has the web view's menu; on a busy machine the page
        # may still move its field as it settles, so the click is aimed again.
        opened = False
        for _ in range(3):
            field = session.execute(FIELD_CENTER)
            if field:
                x_server.click(left + field[0], top + field[1], button=3)
                opened = wait_for_menu(x_server, seconds=10)
            if opened:
                break
        checks.expect_true("a text field is shown", field is not None)
        checks.expect("a right click in it opens the web view's menu", opened, True)
    x_server.close_window(window)


def expect_clean_exit(checks, driver_pid, binary, status_file, within=QUIT_WITHIN, asked=None):
    """Checks that the application ends within `within` seconds of the quit
    asked for at `asked` (a time.monotonic(); just now when not given), with
    status 0 (written by WRAPPER)."""
    asked = time.monotonic() if asked is None else asked
    while app_process(driver_pid, binary) is not None and time.monotonic() < asked + within:
        time.sleep(0.05)
    checks.expect("the application ends within %.0f s" % within, app_process(driver_pid, binary), None)
    print("     it ended %.2f s after" % (time.monotonic() - asked))
    for _ in range(50):
        if os.path.exists(status_file):
            break
        time.sleep(0.1)
    with open(status_file) as handle:
        checks.expect("its exit status", handle.read().strip(), "0")


def quit_and_expect_clean_exit(checks, driver, binary, road, x_server, display, session, status_file, within):
    """Quits the running application by `road` and checks, as
    expect_clean_exit does, that it ends within `within` seconds of the
    request."""
    pid = app_process(driver.pid, binary)
    checks.expect_true("the application runs", pid is not None)
    asked = time.monotonic()
    quit_by(road, checks, x_server, display, pid, session)
    expect_clean_exit(checks, driver.pid, binary, status_file, within, asked)


def end_session(session):
    """Ends the driver's session, which may have ended with the program."""
    if session:
        try:
            session.delete()
        except Exception:  # noqa: BLE001 - the driver's session ended with the program
            pass


def end_run(checks, driver, xvfb, log, log_path, home):
    """Stops the driver and the X server, checks the output for sanitizer
    reports and toolkit faults, shows it when a check failed, and removes the
    run's folder."""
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


def verdict(name, failed):
    """Prints the end-to-end check's last line and answers its exit status."""
    if failed:
        print("%s end-to-end: %d failed" % (name, len(failed)))
        return 1
    print("%s end-to-end: all checks passed" % name)
    return 0


def run_road(binary, road):
    home = tempfile.mkdtemp(prefix="kelvara-quit-e2e-")
    status_file = os.path.join(home, "status")
    wrapper = os.path.join(home, "kelvara")
    with open(wrapper, "w") as handle:
        handle.write(WRAPPER % (binary, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    xvfb, display = start_xvfb()
    env = app_env(display, home, dict(LEAK_DETECTION, **{
        # No service is reached: the account stays signed out.
        "KELVARA_SERVICE_ORIGIN": "http://127.0.0.1:1",
    }))
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    fake = None
    print("--- quitting by %s" % road)
    try:
        session = open_app(base, wrapper)
        x_server = XServer(display)
        checks.expect("the page runs", poll(session, PAGE_RUNNING, True), True)
        if road.endswith("with_tool_calls"):
            fake = start_fake_live()
            checks.expect_true("the fake Live set starts", fake is not None)
            if fake is None:
                raise RuntimeError("Live's port is held by another run")
            # Once the set answers a tool call, it stops answering.
            deadline = time.monotonic() + 30
            answer = session.execute_async(ASK_TOOL)
            while not link_answers(answer) and time.monotonic() < deadline:
                time.sleep(0.5)
                answer = session.execute_async(ASK_TOOL)
            checks.expect_true("the fake set answers a tool call", link_answers(answer), repr(answer)[:200])
            os.kill(fake.pid, signal.SIGSTOP)
            checks.expect("the tool calls are sent", session.execute(SEND_TOOL_CALLS, TOOL_CALLS), True)
            time.sleep(2)
            answered, last = session.execute(TOOL_CALLS_ANSWERED)
            # Beyond the 8 running and 56 waiting the rest are refused at once;
            # the running ones end by their time limit, and the next ones run.
            checks.expect_true("calls still wait when the quit comes", answered < TOOL_CALLS,
                               "%d answered" % answered)
            print("     last answer: %s" % last)
        refused = session.execute_async(QUEUE_WORK, LOADS, SAVES)
        checks.expect("no save is refused", refused, [])
        pid = app_process(driver.pid, binary)
        checks.expect_true("the application runs", pid is not None)
        quit_by(road, checks, x_server, display, pid, session)
        expect_clean_exit(checks, driver.pid, binary, status_file)
        written = threads_text(home)
        missing = [i for i in range(SAVES) if i not in (refused or []) and '"question %d"' % i not in written]
        checks.expect("every admitted save is on disk", missing, [])
        checks.expect("the page's last save is on disk", "the last change before the quit" in written, True)
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        end_session(session)
        if fake:
            os.kill(fake.pid, signal.SIGCONT)
            stop_fake_live(fake)
        end_run(checks, driver, xvfb, log, log_path, home)
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--road", choices=ROADS, action="append")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    failed = []
    for road in options.road or ROADS:
        failed += ["%s: %s" % (road, name) for name in run_road(binary, road)]
    return verdict("quit", failed)


if __name__ == "__main__":
    sys.exit(main())
