#!/usr/bin/env python3
"""End-to-end test of the chat card in the real window, against the fake Live set.

Usage: card_test.py <path to the kelvara executable> [--screenshots FOLDER]

It shows that the page follows the set that Live reports (the fake set's
identity and tracks), that the goal step saves the set's thread through the
native thread store and that the thread comes back after Kelvara restarts,
that Escape collapses the card into the pill and a click on the pill (a real
X click, which must not turn into a window drag) brings the card back.
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from window_test import finish_setup, poll, run_app  # noqa: E402

# The text of the page, shown or not: without the account service the card
# shows the account panel alone and keeps the conversation mounted but hidden,
# so the conversation is driven through the page itself.
BODY_TEXT = "return document.body.textContent;"

# React reads typed text from the input's value setter and an input event.
TYPE_INTO = """
const [selector, text] = arguments;
const input = document.querySelector(selector);
if (!input) return false;
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
setter.call(input, text);
input.dispatchEvent(new Event('input', { bubbles: true }));
return true;
"""

CLICK_BUTTON = """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
if (!button) return false;
button.click();
return true;
"""


def poll_text(session, needle, seconds=15):
    deadline = time.monotonic() + seconds
    while True:
        text = session.execute(BODY_TEXT) or ""
        if needle in text or time.monotonic() > deadline:
            return needle in text
        time.sleep(0.1)


def open_session(base, binary):
    session, _ = webdriver.new_session(base, {"alwaysMatch": {
        "browserName": "kelvara",
        "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}})
    session.set_script_timeout(20000)
    return session


def first_run(session, checks, x_server, screenshots):
    # The fake Live set's connector answers with the current wire version, so
    # it counts as installed although no User Library holds it.
    finish_setup(session, checks, install=False)
    checks.expect("the card follows the fake set and asks for a goal",
                  poll_text(session, "What are you making?"), True)
    checks.expect("typing the goal", session.execute(TYPE_INTO, "#session-goal", "dark garage, 2am"), True)
    checks.expect("Start chatting", session.execute(CLICK_BUTTON, "Start chatting"), True)
    checks.expect("the conversation shows the goal row",
                  poll(session, "return document.querySelector('.card__goal-text')?.textContent ?? null;",
                       "dark garage, 2am"), "dark garage, 2am")
    checks.expect("What I can see names the fake set and the expected connector",
                  poll(session, "return [...document.querySelectorAll('.wics__line')].map((l) => l.textContent);",
                       None, seconds=2)[1:], ["Set  Kelvara Demo", "connector v16 · this app expects v16"])
    card = session.window_rect()
    checks.expect_true("the card window is 380 wide and at most 520 high",
                       card["width"] == 380 and 0 < card["height"] <= 520, repr(card))
    if screenshots:
        with open(os.path.join(screenshots, "e2e-card.png"), "wb") as handle:
            handle.write(session.screenshot_png())

    x_server.move_pointer(card["x"] + card["width"] // 2, card["y"] + 10)
    x_server.press_keys(["Escape"])
    checks.expect("Escape collapses the card into the pill",
                  poll(session, "return [window.innerWidth, window.innerHeight];", [52, 52]), [52, 52])
    checks.expect("the pill shows", poll(session, "return !!document.querySelector('.pill');", True), True)
    if screenshots:
        time.sleep(0.3)
        with open(os.path.join(screenshots, "e2e-pill.png"), "wb") as handle:
            handle.write(session.screenshot_png())
    pill = session.window_rect()
    x_server.click(pill["x"] + 26, pill["y"] + 26)
    checks.expect("a click on the pill brings the card back",
                  poll(session, "return window.innerWidth;", 380), 380)
    after = session.window_rect()
    checks.expect("the click did not drag the window", (after["x"], after["y"]), (pill["x"], pill["y"]))


def second_run(session, checks):
    checks.expect("after a restart the set's thread comes back with its goal",
                  poll(session, "return document.querySelector('.card__goal-text')?.textContent ?? null;",
                       "dark garage, 2am"), "dark garage, 2am")
    checks.expect("and the goal step is not asked again",
                  "What are you making?" in (session.execute(BODY_TEXT) or ""), False)


def start_fake_live():
    """The fake set on Live's port; other test runs on this machine may hold it
    for a while, so a refused bind is tried again."""
    for _ in range(30):
        fake = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "tests/fake_live/run.py"), "--set",
             os.path.join(REPO, "tests/fixtures/live_set.json")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if fake.stdout.readline().strip() == b"ready":
            return fake
        fake.wait(timeout=10)
        time.sleep(2)
    return None


def stop_fake_live(fake):
    """Closing its standard input ends the fake set."""
    fake.stdin.close()
    try:
        fake.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fake.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    fake = start_fake_live()
    if fake is None:
        print("FAIL the fake Live set did not start")
        return 1

    def run(session, checks, x_server, _home):
        first_run(session, checks, x_server, options.screenshots)
        session.delete()
        # Left running: the harness quits it and ends the driver's session.
        second_run(open_session(session.base, binary), checks)

    try:
        # The window manager's close ends this run; the other runs quit by Ctrl+Q.
        return run_app(binary, "card", run, quit_by="close")
    finally:
        stop_fake_live(fake)


if __name__ == "__main__":
    sys.exit(main())
