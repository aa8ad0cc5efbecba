#!/usr/bin/env python3
"""End-to-end test of the real window when the Secret Service never answers.

Usage: keychain_test.py <path to the kelvara executable>

Run it inside tests/service/with_silent_keyring.sh: a stand-in owns the Secret
Service's name on a private session bus and takes every call without ever
answering, as a keyring waiting on a prompt that never shows does. From a
fresh configuration folder:
- the setup view's account step shows the keychain message within the
  store's 5 s bound (and room for a slow machine), well before the 25 s that
  one D-Bus call waits by default, with one line on standard error saying why;
- once the failure is no longer remembered, eight account checks at once
  share one read and each answers within that bound, while a command that
  has nothing to do with the keychain answers before any of them;
- "Retry" fails the same way, at once while the failure is remembered, with
  no second line;
- Ctrl+Q while the next check is waiting on the store ends the program
  within a few seconds.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from card_test import CLICK_BUTTON, poll_text  # noqa: E402
from window_test import SETUP_SHOWN, StandIn, poll, run_app, user_library_home  # noqa: E402

KEYCHAIN_MESSAGE = "Unlock your keychain to sign in to Kelvara."
WHY = "keychain: the saved session cannot be read: the Secret Service did not answer within 5 s"
# The store's bound on a read, and room for a slow, busy machine.
MESSAGE_WITHIN = 5 + 15
# Three account checks more, each waiting its turn at the store: a quit that
# waited on them would take them all, up to 15 s.
ASK_THRICE = """
for (let i = 0; i < 3; i++) window.kelvara.invoke('account_status', {}).catch(() => {});
return true;
"""
# Quitting does not wait on the store at all: the room is for the window's
# own teardown on a slow machine, and well under those 15 s.
QUIT_WITHIN = 10
# How long a read that the store left unanswered is remembered, and a margin.
FORGOTTEN_AFTER = 30 + 2
# Eight account checks and one unrelated command at once; answers each one's
# time in milliseconds since they were sent.
CHECKS_AT_ONCE = """
const done = arguments[arguments.length - 1];
const started = performance.now();
const took = () => performance.now() - started;
const checks = [];
for (let i = 0; i < 8; i++) {
  checks.push(window.kelvara.invoke('account_status', {}).then(took, took));
}
const other = window.kelvara.invoke('load_thread', {setId: 'keychain-e2e'}).then(took, took);
Promise.all([other, Promise.all(checks)]).then(([o, a]) => done({other: o, checks: a}));
"""


def said_lines(home, prefix):
    with open(os.path.join(home, "app.log"), "rb") as handle:
        lines = handle.read().decode(errors="replace").splitlines()
    return [line for line in lines if line.startswith(prefix)]


def explained_once(home):
    lines = said_lines(home, "keychain:")
    return len(lines) == 1 and lines[0].startswith(WHY), lines


def walk(session, checks, x_server, home):
    started = time.monotonic()
    checks.expect("a fresh configuration opens the setup view", poll(session, SETUP_SHOWN, True), True)
    shown = poll_text(session, KEYCHAIN_MESSAGE, seconds=MESSAGE_WITHIN + 5)
    waited = time.monotonic() - started
    checks.expect("the account step shows the keychain message", shown, True)
    checks.expect_true("within %d s" % MESSAGE_WITHIN, waited < MESSAGE_WITHIN, "%.1f s" % waited)
    once, lines = explained_once(home)
    checks.expect_true("standard error says why", once, lines)

    # The failure is remembered for a while; after it, the store is asked again.
    time.sleep(FORGOTTEN_AFTER)
    session.set_script_timeout(2 * MESSAGE_WITHIN * 1000)
    timings = session.execute_async(CHECKS_AT_ONCE)
    checks.expect_true("eight checks at once each answer within %d s" % MESSAGE_WITHIN,
                       len(timings["checks"]) == 8 and max(timings["checks"]) < MESSAGE_WITHIN * 1000,
                       timings)
    checks.expect_true("an unrelated command answers before them",
                       timings["other"] < min(timings["checks"]), timings)
    once, lines = explained_once(home)
    checks.expect_true("still one line on standard error", once, lines)

    # Within the while the failure is remembered, Retry answers it at once.
    checks.expect("Retry asks again", session.execute(CLICK_BUTTON, "Retry"), True)
    checks.expect("and fails the same way", poll_text(session, KEYCHAIN_MESSAGE, MESSAGE_WITHIN), True)
    once, lines = explained_once(home)
    checks.expect_true("without a second line", once, lines)

    # run_app presses Ctrl+Q next, while these wait on the store: once the
    # failure is forgotten, they ask it again.
    time.sleep(FORGOTTEN_AFTER)
    checks.expect("Retry asks once more", session.execute(CLICK_BUTTON, "Retry"), True)
    checks.expect("and so do three more checks", session.execute(ASK_THRICE), True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    options = parser.parse_args()
    if os.environ.get("KELVARA_SILENT_KEYRING") != "1":
        print("keychain end-to-end: skipped, no silent Secret Service (%s)"
              % os.environ.get("KELVARA_SILENT_KEYRING_SKIP",
                               "run it inside tests/service/with_silent_keyring.sh"))
        return 0
    # Nothing reaches the service: the session is never read.
    service = StandIn()
    try:
        return run_app(os.path.abspath(options.binary), "keychain", walk,
                       lambda home: {"HOME": user_library_home(home), "KELVARA_SERVICE_ORIGIN": service.origin},
                       quit_within=QUIT_WITHIN)
    finally:
        service.stop()


if __name__ == "__main__":
    sys.exit(main())
