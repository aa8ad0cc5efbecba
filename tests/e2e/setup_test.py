#!/usr/bin/env python3
"""End-to-end test of the first-run setup and the card's panels in the real
window, from a fresh configuration folder, with an empty Ableton User Library
under HOME, the service stand-in and the fake Live set.

Usage: setup_test.py <path to the kelvara executable> [--screenshots FOLDER]

Run it inside tests/service/with_keyring.sh: signing in keeps the session in
the secret service. One start of Kelvara walks:
- the setup view (600 x 680): step 1 signs in with the code the stand-in
  prints; step 2 copies the connector into the User Library and waits for
  Live; the fake Live set starts and step 3 asks for the level; choosing one
  shows the card;
- Settings (Ctrl+,): sign-out and sign-in again by code in the account panel;
  sharing on and off, each recorded by the stand-in as consent;
- a problem report from Settings, "Report sent." in Recent reports, then
  deleted there, the deletion reaching the stand-in;
- the connection banner showing when the fake Live set stops answering and
  leaving when it answers again.
Screenshots of each step are kept in the given folder.
"""
import argparse
import json
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from card_test import CLICK_BUTTON, poll_text, start_fake_live, stop_fake_live  # noqa: E402
from question_test import EMAIL, TYPE_INTO_AREA, set_goal, sign_in, wait_for_kelvara_port  # noqa: E402
from window_test import SETUP_SHOWN, StandIn, keep_screenshot, poll, run_app, user_library_home  # noqa: E402

SIZE = "return [window.innerWidth, window.innerHeight];"
SETTINGS_SHOWN = "return !!document.querySelector('.advanced');"
BANNER = "return document.querySelector('.banner__label')?.textContent.trim() ?? null;"
SWITCH = "input[role=switch]"


def text_of(selector):
    return "return document.querySelector(%s)?.textContent ?? null;" % json.dumps(selector)


CLICK = """
const element = document.querySelector(arguments[0]);
if (!element || element.disabled) return false;
element.click();
return true;
"""

SWITCH_STATE = """
const box = document.querySelector(arguments[0]);
return box ? { checked: box.checked, disabled: box.disabled } : null;
"""

REPORTS = """
return [...document.querySelectorAll('.reports__entry')].map((entry) => ({
  origin: entry.querySelector('.reports__origin')?.textContent ?? null,
  status: entry.querySelector('.reports__status')?.textContent ?? null,
}));
"""


def setup_flow(session, checks, x_server, stand_in, library, folder):
    checks.expect("a fresh configuration opens the setup view", poll(session, SETUP_SHOWN, True), True)
    checks.expect("the setup window is 600 x 680", poll(session, SIZE, [600, 680]), [600, 680])
    checks.expect("its first step is the account",
                  poll(session, text_of(".setup__label"), "Step 1 of 4"), "Step 1 of 4")
    keep_screenshot(session, checks, folder, "setup-account")
    sign_in(session, checks, stand_in)

    checks.expect("signed in, step 2 adds the connector",
                  poll(session, text_of(".setup__title"), "Add Kelvara to Live."), "Add Kelvara to Live.")
    keep_screenshot(session, checks, folder, "setup-install")
    checks.expect("Install the connector", session.execute(CLICK_BUTTON, "Install the connector"), True)
    checks.expect("then it waits for Live",
                  poll(session, text_of(".setup__title"), "Now open Ableton Live."), "Now open Ableton Live.")
    checks.expect_true("the connector is in the User Library",
                       os.path.isdir(os.path.join(library, "Remote Scripts", "Kelvara")))
    keep_screenshot(session, checks, folder, "setup-open-live")

    fake = start_fake_live()
    checks.expect_true("the fake Live set starts", fake is not None)
    if fake is None:
        return None
    checks.expect("with Live answering, step 3 asks for the level",
                  poll(session, text_of(".setup__label"), "Step 3 of 4", seconds=30), "Step 3 of 4")
    checks.expect("it names the set's tracks", poll_text(session, "Drums"), True)
    keep_screenshot(session, checks, folder, "setup-level")
    checks.expect("choosing a level", session.execute(CLICK, ".setup__choice"), True)
    checks.expect("the flow finishes in the card", poll(session, SETUP_SHOWN, False), False)
    checks.expect("the card window is 380 wide", poll(session, "return window.innerWidth;", 380), 380)
    set_goal(session, checks)
    checks.expect("the question field opens",
                  poll(session, "return document.querySelector('#card-question')?.disabled ?? null;", False), False)
    keep_screenshot(session, checks, folder, "card")
    return fake


def open_settings(session, checks, x_server):
    rect = session.window_rect()
    x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + 10)
    x_server.press_keys(["Control_L", "comma"])
    checks.expect("Ctrl+, shows Settings", poll(session, SETTINGS_SHOWN, True), True)


def account_panel(session, checks, stand_in, folder):
    checks.expect("Settings shows the signed-in address",
                  poll(session, text_of(".account__email"), EMAIL), EMAIL)
    keep_screenshot(session, checks, folder, "account-signed-in")
    checks.expect("Sign out", session.execute(CLICK_BUTTON, "Sign out"), True)
    checks.expect("signed out, the panel asks for an e-mail address",
                  poll(session, text_of(".account__subtitle"), "Sign in with your email."), "Sign in with your email.")
    checks.expect_true("the stand-in ended the session", not stand_in.state().get("sessions"),
                       repr(stand_in.state().get("sessions")))
    keep_screenshot(session, checks, folder, "account-signed-out")
    sign_in(session, checks, stand_in)
    checks.expect("signed in again by code", poll(session, text_of(".account__email"), EMAIL), EMAIL)


def sharing(session, checks, stand_in, folder):
    checks.expect("sharing starts off", poll(session, SWITCH_STATE, {"checked": False, "disabled": False},
                                             args=(SWITCH,)), {"checked": False, "disabled": False})
    for turned_on, label in ((True, "on"), (False, "off")):
        before = len(stand_in.state()["consents"])
        checks.expect("turning sharing " + label, session.execute(CLICK, SWITCH), True)
        checks.expect("the switch reads " + label,
                      poll(session, SWITCH_STATE, {"checked": turned_on, "disabled": False}, args=(SWITCH,)),
                      {"checked": turned_on, "disabled": False})
        consents = stand_in.state()["consents"]
        checks.expect("the stand-in records the consent " + label,
                      [c.get("enabled") for c in consents[before:]], [turned_on])
        if turned_on:
            keep_screenshot(session, checks, folder, "sharing-on")
    sharing_explained(session, checks, folder)


# Whether the link's own box is what a press at its middle reaches.
LINK_REACHABLE = """
const link = [...document.querySelectorAll('.link-button')].find((b) => b.textContent === 'Delete shared advice…');
if (!link) return null;
link.scrollIntoView({ block: 'center' });
const box = link.getBoundingClientRect();
return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === link;
"""


def sharing_explained(session, checks, folder):
    """The open explanation of sharing pushes "Delete shared advice…" down
    instead of covering it."""
    checks.expect("How sharing works", session.execute(
        "const b = document.querySelector('[aria-label=\"How sharing works\"]'); b?.click(); return !!b;"), True)
    checks.expect("the explanation opens",
                  poll(session, "return !document.querySelector('.account__tip')?.hidden;", True), True)
    checks.expect("Delete shared advice… stays uncovered and pressable", poll(session, LINK_REACHABLE, True), True)
    keep_screenshot(session, checks, folder, "sharing-explained")
    session.execute("document.querySelector('[aria-label=\"How sharing works\"]').click();")


def report(session, checks, stand_in, folder):
    checks.expect("Report a problem", session.execute(CLICK_BUTTON, "Report a problem"), True)
    checks.expect("the report dialog opens",
                  poll(session, text_of(".report-dialog__title"), "Report a problem"), "Report a problem")
    checks.expect("describing the problem",
                  session.execute(TYPE_INTO_AREA, ".report-dialog__description", "The pill hides behind Live."), True)
    keep_screenshot(session, checks, folder, "report-dialog")
    checks.expect("Send report", session.execute(CLICK_BUTTON, "Send report"), True)
    checks.expect("the dialog says it was sent",
                  poll(session, text_of(".report-dialog__title"), "Report sent"), "Report sent")
    sent = stand_in.state()["reports"]
    checks.expect("the stand-in received one report with the description",
                  [r["payload"].get("description") for r in sent], ["The pill hides behind Live."])
    checks.expect("closing the dialog", session.execute(CLICK, ".report-dialog__footer button"), True)
    checks.expect("Recent reports opens", session.execute(CLICK, ".reports__toggle"), True)
    received = [{"origin": "App problem", "status": "Report sent."}]
    checks.expect("Recent reports shows it received", poll(session, REPORTS, received), received)
    session.execute("document.querySelector('.reports__entry')?.scrollIntoView();")
    keep_screenshot(session, checks, folder, "report-received")
    checks.expect("Delete report", session.execute(CLICK_BUTTON, "Delete report"), True)
    checks.expect("Confirm deletion", session.execute(CLICK_BUTTON, "Confirm deletion"), True)
    deleted = [{"origin": "App problem", "status": "Stored report deleted. Emails already sent cannot be recalled."}]
    checks.expect("the entry reads deleted", poll(session, REPORTS, deleted), deleted)
    report_id = (sent[0]["payload"].get("id") if sent else None)
    checks.expect("the stand-in received the deletion", stand_in.state()["report_deletions"], [report_id])


def connection_banner(session, checks, fake, folder):
    """The set stops answering and answers again. It is paused rather than
    ended so that Live's port stays its own: another test run on this machine
    would take a free port at once and answer in its place."""
    checks.expect("with Live answering there is no banner", poll(session, BANNER, None), None)
    fake.send_signal(signal.SIGSTOP)
    try:
        checks.expect("the banner shows when the fake Live set stops",
                      poll(session, BANNER, "Not connected"), "Not connected")
        keep_screenshot(session, checks, folder, "banner-not-connected")
    finally:
        fake.send_signal(signal.SIGCONT)
    checks.expect("and it leaves when the set answers again", poll(session, BANNER, None, seconds=30), None)
    keep_screenshot(session, checks, folder, "banner-gone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    if os.environ.get("KELVARA_KEYRING_TEST") != "1":
        print("setup end-to-end: skipped, no secret service (%s)"
              % os.environ.get("KELVARA_KEYRING_SKIP", "run it inside tests/service/with_keyring.sh"))
        return 0
    stand_in = StandIn(demo=True)
    running = []

    def walk(session, checks, x_server, home):
        library = os.path.join(home, "home", "Music", "Ableton", "User Library")
        folder = options.screenshots
        fake = setup_flow(session, checks, x_server, stand_in, library, folder)
        if fake is None:
            return
        running.append(fake)
        open_settings(session, checks, x_server)
        account_panel(session, checks, stand_in, folder)
        sharing(session, checks, stand_in, folder)
        report(session, checks, stand_in, folder)
        x_server.press_keys(["Escape"])
        checks.expect("Escape closes Settings", poll(session, SETTINGS_SHOWN, False), False)
        connection_banner(session, checks, fake, folder)

    try:
        if not stand_in.origin.startswith("http://127.0.0.1:"):
            print("FAIL the service stand-in did not start")
            return 1
        # A fake set of another run would answer before this walk starts its own.
        wait_for_kelvara_port(port=11000)
        wait_for_kelvara_port()
        return run_app(os.path.abspath(options.binary), "setup", walk,
                       lambda home: {"HOME": user_library_home(home), "KELVARA_SERVICE_ORIGIN": stand_in.origin})
    finally:
        stand_in.stop()
        for fake in running:
            stop_fake_live(fake)


if __name__ == "__main__":
    sys.exit(main())
