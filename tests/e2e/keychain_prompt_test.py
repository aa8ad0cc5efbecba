#!/usr/bin/env python3
"""End-to-end test of a quit while signing in waits on a keychain prompt that never ends.

Usage: keychain_prompt_test.py <path to the kelvara executable> [--road ROAD ...]

Run it inside tests/service/with_silent_keyring.sh with
KELVARA_STAND_IN_PROMPTS=never: the Secret Service stand-in answers just
enough for saving the session to reach a prompt, which never completes and
never answers its dismissal either, so the keychain's thread is held in the
store past the quit. From a fresh configuration folder the page signs in
through the service stand-in; once the sign-in waits on the prompt, the quit
comes (the window's close, Ctrl+Q, SIGTERM; the page answers "app://quit" at
once). The program must end within a few seconds with exit status 0 and no
sanitizer report, leak detection on: its check at exit gives the keychain's
thread the time to finish its call after the runtime has gone.
"""
import argparse
import os
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from quit_test import WRAPPER, end_run, end_session, quit_and_expect_clean_exit, verdict  # noqa: E402
from window_test import (INVOKE, LEAK_DETECTION, SETUP_SHOWN, Checks, StandIn, XServer, app_env,  # noqa: E402
                         open_app, poll, start_driver, start_xvfb, user_library_home)

ROADS = ["close", "ctrl_q", "sigterm"]
EMAIL = "ada@example.org"
# Room for the window's own teardown on a slow machine: nothing waits on the
# store, whose prompt would hold a save for 2 min.
QUIT_WITHIN = 10
# How long the sign-in is given to reach the prompt.
REACH_PROMPT = 3

# Signs in without waiting for the answer, and plays the page's part of the quit.
SIGN_IN = """
window.kelvara.listen('app://quit', () => window.kelvara.invoke('quit_ready', {}));
window.quitCheckSignIn = null;
window.kelvara.invoke('account_sign_in', { email: arguments[0], code: arguments[1] }).then(
  (value) => { window.quitCheckSignIn = JSON.stringify({ value: value }); },
  (error) => { window.quitCheckSignIn = JSON.stringify({ error: error }); });
return true;
"""
SIGN_IN_ANSWER = "return window.quitCheckSignIn;"


def run_road(binary, service, road):
    home = tempfile.mkdtemp(prefix="kelvara-keychain-prompt-e2e-")
    status_file = os.path.join(home, "status")
    wrapper = os.path.join(home, "kelvara")
    with open(wrapper, "w") as handle:
        handle.write(WRAPPER % (binary, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    xvfb, display = start_xvfb()
    env = app_env(display, home, dict(LEAK_DETECTION, **{
        "HOME": user_library_home(home), "KELVARA_SERVICE_ORIGIN": service.origin}))
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    print("--- quitting by %s while signing in waits on the prompt" % road)
    try:
        session = open_app(base, wrapper)
        x_server = XServer(display)
        checks.expect("a fresh configuration opens the setup view", poll(session, SETUP_SHOWN, True), True)
        checks.expect("a code is sent", session.execute_async(INVOKE, "account_send_code", {"email": EMAIL}),
                      {"value": None})
        code = service.state()["codes"].get(EMAIL)
        checks.expect_true("the stand-in has the code", code is not None)
        checks.expect("the sign-in is sent", session.execute(SIGN_IN, EMAIL, code), True)
        time.sleep(REACH_PROMPT)
        checks.expect("the sign-in waits on the keychain", session.execute(SIGN_IN_ANSWER), None)
        quit_and_expect_clean_exit(checks, driver, binary, road, x_server, display, session, status_file, QUIT_WITHIN)
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        end_session(session)
        end_run(checks, driver, xvfb, log, log_path, home)
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--road", choices=ROADS, action="append")
    options = parser.parse_args()
    if os.environ.get("KELVARA_SILENT_KEYRING") != "1" or os.environ.get("KELVARA_STAND_IN_PROMPTS") != "never":
        print("keychain prompt end-to-end: skipped, no Secret Service whose prompt never ends (%s)"
              % os.environ.get("KELVARA_SILENT_KEYRING_SKIP",
                               "run it inside tests/service/with_silent_keyring.sh"
                               " with KELVARA_STAND_IN_PROMPTS=never"))
        return 0
    binary = os.path.abspath(options.binary)
    service = StandIn()
    failed = []
    try:
        for road in options.road or ROADS:
            failed += ["%s: %s" % (road, name) for name in run_road(binary, service, road)]
    finally:
        service.stop()
    return verdict("keychain prompt", failed)


if __name__ == "__main__":
    sys.exit(main())
