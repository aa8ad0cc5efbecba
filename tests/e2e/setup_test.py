#!/usr/bin/env python3
"""End-to-end test of the first-run setup in the real window, from a fresh
configuration folder, with an empty Ableton User Library under HOME.

Usage: setup_test.py <path to the kelvara executable> [--screenshots FOLDER]

It shows that a fresh configuration opens the setup view (600 x 680) at its
first step, the account, which says why the account cannot be read while the
native side has no account service; that Ctrl+, shows Settings in the card
over the setup, where "Reinstall" copies the connector into the User Library
and the connector line then reads "not reporting"; that Escape goes back to
the setup view; and that with the flow finished the card shows the account
panel alone. Without Live and without the account service the flow cannot
pass its first step. Screenshots of the setup view, Settings and the account
panel are kept in the given folder.
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_test import SETUP_SHOWN, finish_setup, keep_screenshot, poll, run_app, user_library_home  # noqa: E402

SIZE = "return [window.innerWidth, window.innerHeight];"


def shows(text):
    return "return document.body.textContent.includes(%s);" % json.dumps(text)


def text_of(selector):
    return "return document.querySelector(%s)?.textContent ?? null;" % json.dumps(selector)

CLICK_BUTTON = """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
if (!button || button.offsetParent === null) return false;
button.click();
return true;
"""


def run(session, checks, x_server, folder, library):
    checks.expect("a fresh configuration opens the setup view", poll(session, SETUP_SHOWN, True), True)
    checks.expect("the setup window is 600 x 680", poll(session, SIZE, [600, 680]), [600, 680])
    checks.expect("its first step is the account",
                  poll(session, text_of(".setup__label"), "Step 1 of 4"), "Step 1 of 4")
    unreachable = "This build does not include account_status yet."
    error = poll(session, text_of(".setup .error-line"), unreachable)
    # With an account service built, the step shows the sign-in form instead.
    checks.expect_true("the account step says why, or asks to sign in",
                       error == unreachable or session.execute(text_of(".account__subtitle")) == "Sign in with your email.",
                       repr(error))
    keep_screenshot(session, checks, folder, "setup")

    rect = session.window_rect()
    x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
    x_server.press_keys(["Control_L", "comma"])
    checks.expect("Ctrl+, shows Settings in the card", poll(session, "return !!document.querySelector('.advanced');", True), True)
    checks.expect("the card window is 380 wide", poll(session, "return window.innerWidth;", 380), 380)
    line = "Kelvara, not installed · this app expects v16"
    checks.expect("Settings reads the connector", poll(session, shows(line), True), True)
    checks.expect("Reinstall is there", session.execute(CLICK_BUTTON, "Reinstall"), True)
    checks.expect("Reinstall says what to do next", poll(session, shows("Reinstalled. Quit Live and open it again."), True), True)
    checks.expect("and the connector line follows", poll(session, shows("Kelvara, not reporting · this app expects v16"), True), True)
    checks.expect_true("the connector is in the User Library",
                       os.path.isdir(os.path.join(library, "Remote Scripts", "Kelvara")))
    keep_screenshot(session, checks, folder, "settings-panel")

    x_server.press_keys(["Escape"])
    checks.expect("Escape goes back to the setup view", poll(session, SIZE, [600, 680]), [600, 680])

    finish_setup(session, checks, install=False)
    checks.expect("with the flow finished the card shows the account panel alone",
                  poll(session, "return !!document.querySelector('.card__account--solo .account');", True), True)
    keep_screenshot(session, checks, folder, "account-panel")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--screenshots")
    options = parser.parse_args()

    def walk(session, checks, x_server, home):
        library = os.path.join(home, "home", "Music", "Ableton", "User Library")
        run(session, checks, x_server, options.screenshots, library)

    return run_app(os.path.abspath(options.binary), "setup", walk, lambda home: {"HOME": user_library_home(home)})


if __name__ == "__main__":
    sys.exit(main())
