#!/usr/bin/env python3
"""End-to-end test: a goal typed and followed at once by a quit is whole on disk.

Usage: goal_quit_test.py <path to the kelvara executable> [--road ROAD ...]

Against the fake Live set and the service stand-in, signed in through a private
keyring (scripts/e2e.sh runs it under tests/service/with_keyring.sh), from a
fresh configuration folder: the set's thread is made a few megabytes long, the
card's goal is opened for editing (✎), selected whole and replaced by 300
characters typed as real keys, the last 30 of them at once; 50 ms after the last
key, while those are still reaching the page, the program is asked to quit,
once by each road (Ctrl+Q, the window manager's close, SIGTERM), and once more
by Ctrl+Q with a page that takes 0.5 s over each of the last 3 keys, and once
with all 300 keys typed about 1 ms apart and Ctrl+Q 50 ms after the last,
most of them still to reach the page: the quit waits for them while they
come, and the page says it has saved before the window's bound. No save
error may show while typing, the set's thread file must hold the whole typed
goal, and the program must end with status 0 and no sanitizer report (a leak
left at exit is one).

Two more runs type 113 characters about 1 ms apart and click into the field,
near its start, 50 ms after the last key (once with the right button, which
opens the web view's menu, once with the left), while most keys are still on
their way to the page: the click must not overtake them, so the field and,
after SIGTERM, the saved goal hold the typed text in its order. And one
clicks into the card's question field, from nothing focused, after the
pointer moved over the card, and types two keys 5 ms after the click, eight
times: each time the field holds both keys, the first not lost to a click
that reached the page after it.
"""
import argparse
import glob
import json
import os
import re
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from card_test import start_fake_live, stop_fake_live  # noqa: E402
from question_test import set_goal, sign_in  # noqa: E402
from quit_test import (QUIT_WITHIN, WRAPPER, end_run, end_session, expect_clean_exit, quit_by,  # noqa: E402
                       threads_text, verdict)
from window_test import (INVOKE, LEAK_DETECTION, PAGE_RUNNING, Checks, StandIn, XServer, app_env,  # noqa: E402
                         app_process, finish_setup, geometry, open_app, poll, reload_page, start_driver,
                         start_xvfb, toplevel_of, wait_for_menu)

ROADS = ["ctrl_q", "close", "sigterm"]
# A page that takes 0.5 s over each of the last few keys, slower than any
# quiet time between keys could tell from the end of typing; then Ctrl+Q.
SLOW_PAGE = "slow_page"
SLOW_KEYS = 3
SLOW_EVERY_KEY = """
document.querySelector('input#goal').addEventListener('keyup', (event) => {
  if (event.ctrlKey || event.key === 'Control') return;  // Ctrl+Q's
  const until = performance.now() + 500;
  while (performance.now() < until);
});
return true;
"""
# The last run types into the goal of a thread of a few megabytes, waits until
# the field holds every key, and then quits by Ctrl+Q.
LONG_THREAD = "long_thread"
# All 300 keys typed at once, about 1 ms apart, faster than the page takes
# them, then Ctrl+Q: most are still on their way to the page at the quit.
FAST_KEYS = "fast_keys"
# Letters and digits only: each is its own key, whatever the keyboard map.
GOAL = ("".join("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] for i in range(300)))
# Counts the keys that reach the page, and notes when the quit and the last key came.
COUNT_KEYS = """
const keys = { count: 0, quitAt: null };
window.addEventListener('keydown', (event) => {
  keys.count++;
  if (keys.quitAt !== null && (keys.count % 30 === 0 || event.keyCode === 135))
    console.log('keys: ' + keys.count + ' at ' + Math.round(performance.now() - keys.quitAt) + ' ms after the quit');
}, true);
window.kelvara.listen('app://quit', () => {
  keys.quitAt = performance.now();
  console.log('keys: ' + keys.count + ' had come at the quit');
});
return true;
"""
GOAL_TEXT = "return document.querySelector('.card__goal-text')?.textContent ?? null;"
# Keys typed fast, then a click into the field 50 ms after the last one, by
# each button (3: the right one, which opens the web view's menu).
CLICK_ROADS = {"right_click_after_keys": 3, "left_click_after_keys": 1}
CLICK_KEYS = 113
# Near the field's left end: a click that overtook the keys would put the
# caret among the first of them.
FIELD_START = """
const box = document.querySelector('input#goal')?.getBoundingClientRect();
return box ? [Math.round(box.left + 12), Math.round(box.top + box.height / 2)] : null;
"""
FIELD_VALUE = "return document.querySelector('input#goal')?.value ?? null;"
TYPE_AFTER_CLICK = "type_after_click"
QUESTION_START = """
const box = document.querySelector('input.card__input')?.getBoundingClientRect();
return box ? [Math.round(box.left + 12), Math.round(box.top + box.height / 2)] : null;
"""
QUESTION_EMPTIED = """
document.activeElement?.blur();
const input = document.querySelector('input.card__input');
input.value = '';
return document.activeElement !== input;
"""
QUESTION_VALUE = "return document.querySelector('input.card__input')?.value ?? null;"


def exchanges(count):
    """`count` exchanges, each with an answer of 16,000 characters (150 make
    about 2.4 MB)."""
    return [["question %d" % i, ("an answer %d " % i).ljust(16000, "x"), None] for i in range(count)]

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
# What the card asks first: to sign in, or (signed in) for the set's goal.
CARD_ASKS = """
const text = document.body.innerText;
if (text.includes('What are you making?')) return 'goal';
if (document.querySelector('input[type=email]')) return 'sign_in';
return null;
"""
# What the card shows, for a check that failed.
CARD_STATE = """
return {
  text: document.body.innerText.slice(0, 300),
  gate: document.querySelector('#session-goal')?.value ?? null,
  goalField: document.querySelector('input#goal')?.value ?? null,
};
"""
LAST_BURST = 30
FIELD_LENGTH = "return document.querySelector('input#goal')?.value?.length ?? null;"
SAVE_ERROR = "return document.body.innerText.includes(\"Could not save this set's thread\");"


def type_keys(x_server, text, pause=0.005):
    for char in text:
        x_server.press_keys([char])
        time.sleep(pause)


def log_lines(path):
    with open(path, "rb") as handle:
        return handle.read().decode(errors="replace").splitlines()


def the_set(home):
    """The set's id and path, as the thread index on disk names them."""
    for path in glob.glob(os.path.join(home, "config", "app.kelvara.desktop", "threads", "index.json")):
        with open(path) as handle:
            entries = json.load(handle)["entries"]
        if entries:
            return entries[0]["id"], entries[0]["path"]
    return None, None


def grow_thread(session, checks, home, count):
    """Gives the set's thread a few megabytes of exchanges and reloads the page,
    which then draws and saves that thread."""
    set_id, set_path = None, None
    deadline = time.monotonic() + 30
    while set_id is None and time.monotonic() < deadline:
        set_id, set_path = the_set(home)
        time.sleep(0.2)
    checks.expect_true("the set's thread is in the index", set_id is not None)
    saved = session.execute_async(INVOKE, "save_thread", {
        "setId": set_id, "setPath": set_path, "exchanges": exchanges(count), "goal": "a first goal",
        "note": [], "nextBullet": 0, "outcomes": []})
    checks.expect("a thread of %d exchanges is saved" % count, saved, {"value": None})
    checks.expect("after a reload the page is there again", reload_page(session), True)
    checks.expect("the long thread shows with its goal", poll(session, GOAL_TEXT, "a first goal"), "a first goal")


def expect_whole_goal(checks, home, goal):
    """The goal typed is on disk whole; answers every thread's text."""
    written = threads_text(home)
    goals = re.findall(r'"goal":\s*("[^"]*"|null)', written)
    checks.expect("the whole goal is on disk", goals, ['"%s"' % goal])
    return written


def click_after_keys(session, checks, x_server, display, pid, button):
    """Types CLICK_KEYS characters fast, clicks `button` near the field's start
    50 ms after the last, and checks the field takes them all in order;
    answers the typed text."""
    typed = GOAL[:CLICK_KEYS]
    window = toplevel_of(display, pid)
    field = session.execute(FIELD_START)
    checks.expect_true("the window and the goal field are found", window is not None and field is not None)
    left, top, _, _ = geometry(display, window)
    x_server.move_pointer(left + field[0], top + field[1])
    time.sleep(0.1)
    type_keys(x_server, typed, pause=0.001)
    x_server.sync()
    time.sleep(0.05)
    x_server.xtst.XTestFakeButtonEvent(x_server.display, button, 1, 0)
    x_server.x11.XFlush(x_server.display)
    time.sleep(0.05)
    x_server.xtst.XTestFakeButtonEvent(x_server.display, button, 0, 0)
    x_server.sync()
    print("     %d keys typed, %s of them in the field at the click" % (len(typed), session.execute(FIELD_LENGTH)))
    checks.expect("the field takes every key", poll(session, FIELD_LENGTH, len(typed), seconds=60), len(typed))
    checks.expect("in the order typed", session.execute(FIELD_VALUE), typed)
    if button == 3:
        checks.expect("the right click opens the web view's menu", wait_for_menu(x_server, seconds=10), True)
    return typed


def type_after_click(session, checks, x_server, display, pid, tries=8):
    """Clicks into the question field from nothing focused and types two keys
    5 ms after, `tries` times; each time the field must hold both."""
    window = toplevel_of(display, pid)
    field = session.execute(QUESTION_START)
    checks.expect_true("the window and the question field are found", window is not None and field is not None)
    left, top, _, _ = geometry(display, window)
    got = []
    for _ in range(tries):
        checks.expect("nothing is focused", session.execute(QUESTION_EMPTIED), True)
        time.sleep(0.3)
        # The pointer moves over the card to the field, as a hand moves it.
        for step in range(20):
            x_server.move_pointer(left + 20 + step * 10, top + 200 - step * 5)
            time.sleep(0.002)
        x_server.move_pointer(left + field[0], top + field[1])
        x_server.xtst.XTestFakeButtonEvent(x_server.display, 1, 1, 0)
        x_server.xtst.XTestFakeButtonEvent(x_server.display, 1, 0, 0)
        x_server.x11.XFlush(x_server.display)
        time.sleep(0.005)
        x_server.press_keys(["x"])
        x_server.press_keys(["y"])
        x_server.sync()
        poll(session, QUESTION_VALUE, "xy", seconds=10)
        got.append(session.execute(QUESTION_VALUE))
    checks.expect("each time the field has both keys", got, ["xy"] * tries)


def reach_card_with_goal(session, checks, codes):
    """Takes a fresh page through setup to the card, signing in with `codes`
    when the card asks (a private keyring keeps the session of an earlier
    run), and sets the card's goal."""
    checks.expect("the page runs", poll(session, PAGE_RUNNING, True), True)
    finish_setup(session, checks, install=False)
    shown, deadline = None, time.monotonic() + 60
    while shown is None and time.monotonic() < deadline:
        shown = session.execute(CARD_ASKS)
        time.sleep(0.1)
    if shown == "sign_in":
        sign_in(session, checks, codes)
    set_goal(session, checks)
    shown = poll(session, GOAL_TEXT, "dark garage, 2am")
    if shown != "dark garage, 2am":
        print("     the card: %r" % session.execute(CARD_STATE))
    checks.expect("the goal row shows", shown, "dark garage, 2am")


def run_road(binary, road, stand_in):
    home = tempfile.mkdtemp(prefix="kelvara-goal-quit-e2e-")
    status_file = os.path.join(home, "status")
    wrapper = os.path.join(home, "kelvara")
    with open(wrapper, "w") as handle:
        handle.write(WRAPPER % (binary, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    xvfb, display = start_xvfb()
    extra = dict(LEAK_DETECTION, KELVARA_SERVICE_ORIGIN=stand_in.origin)
    if road == FAST_KEYS:
        extra["KELVARA_PAGE_CONSOLE"] = "1"
    env = app_env(display, home, extra)
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    print("--- typing the goal, then quitting by %s" % road)
    fast = road == FAST_KEYS
    try:
        session = open_app(base, wrapper)
        x_server = XServer(display)
        reach_card_with_goal(session, checks, stand_in)
        # A thread of a few exchanges, or of a few megabytes for the last run.
        count = 150 if road == LONG_THREAD else 3
        grow_thread(session, checks, home, count)
        # Keys go to the window under the pointer (no window manager here).
        rect = session.window_rect()
        x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + 12)
        checks.expect("the goal opens for editing", session.execute(OPEN_GOAL), True)
        focused = poll(session, FOCUS_GOAL, True, seconds=10)
        if not focused:
            print("     focus: %r" % session.execute(
                "return [document.hasFocus(), document.activeElement?.outerHTML?.slice(0, 160)];"))
        checks.expect("the goal field has the keys", focused, True)
        if road == TYPE_AFTER_CLICK:
            pid = app_process(driver.pid, binary)
            type_after_click(session, checks, x_server, display, pid)
            quit_by("sigterm", checks, x_server, display, pid)
            expect_clean_exit(checks, driver.pid, binary, status_file)
            return checks.failures
        if road in CLICK_ROADS:
            pid = app_process(driver.pid, binary)
            typed = click_after_keys(session, checks, x_server, display, pid, CLICK_ROADS[road])
            quit_by("sigterm", checks, x_server, display, pid)
            expect_clean_exit(checks, driver.pid, binary, status_file)
            expect_whole_goal(checks, home, typed)
            return checks.failures
        # The field takes each key in turn, slower than XTest sends them on a
        # busy machine: the keys are typed in bursts, each waited for, but for
        # the last, which is still on its way to the page at the quit.
        last = {SLOW_PAGE: SLOW_KEYS, FAST_KEYS: len(GOAL)}.get(road, LAST_BURST)
        for start in range(0, len(GOAL) - last, LAST_BURST):
            end = min(start + LAST_BURST, len(GOAL) - last)
            type_keys(x_server, GOAL[start:end])
            poll(session, FIELD_LENGTH, end, seconds=60)
        if road == SLOW_PAGE:
            checks.expect("the page is slowed", session.execute(SLOW_EVERY_KEY), True)
            road = "ctrl_q"
        if fast:
            checks.expect("the page counts the keys", session.execute(COUNT_KEYS), True)
            typed_at = time.monotonic()
            type_keys(x_server, GOAL, pause=0.001)
            road = "ctrl_q"
            print("     %d keys typed in %.2f s, %s of them in the field" % (
                len(GOAL), time.monotonic() - typed_at, session.execute(FIELD_LENGTH)))
        else:
            type_keys(x_server, GOAL[len(GOAL) - last:])
        # Typed: the X server has every key before the quit is asked for.
        x_server.sync()
        if road == LONG_THREAD:
            checks.expect("the field takes every key", poll(session, FIELD_LENGTH, len(GOAL), seconds=120), len(GOAL))
            road = "ctrl_q"
        time.sleep(0.05)
        pid = app_process(driver.pid, binary)
        checks.expect_true("the application runs", pid is not None)
        checks.expect("no save error shows while typing", session.execute(SAVE_ERROR), False)
        quit_by(road, checks, x_server, display, pid)
        # Keys still coming hold the quit up to the window's bound, 60 s
        # (src/window/quit_road.hpp), and the application's own end up to 10 s.
        expect_clean_exit(checks, driver.pid, binary, status_file, within=75 if fast else QUIT_WITHIN)
        if fast:
            checks.expect("the page said it had saved before the window's bound",
                          [line for line in log_lines(log_path) if "quit: the page did not say" in line], [])
        written = expect_whole_goal(checks, home, GOAL)
        checks.expect("and the thread with it", "an answer %d " % (count - 1) in written, True)
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        end_session(session)
        if fast:
            # How the keys came to the page after the quit.
            for line in log_lines(log_path):
                if "keys: " in line:
                    print("     " + line.strip().replace("CONSOLE LOG ", ""))
        end_run(checks, driver, xvfb, log, log_path, home)
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    every_road = ROADS + [SLOW_PAGE, LONG_THREAD, FAST_KEYS, *CLICK_ROADS, TYPE_AFTER_CLICK]
    parser.add_argument("--road", choices=every_road, action="append")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    fake = start_fake_live()
    if fake is None:
        print("FAIL the fake Live set did not start")
        return 1
    stand_in = StandIn()
    failed = []
    try:
        for road in options.road or every_road:
            failed += ["%s: %s" % (road, name) for name in run_road(binary, road, stand_in)]
    finally:
        stand_in.stop()
        stop_fake_live(fake)
    return verdict("goal quit", failed)


if __name__ == "__main__":
    sys.exit(main())
