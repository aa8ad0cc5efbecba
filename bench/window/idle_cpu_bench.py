#!/usr/bin/env python3
"""How much of a core an idle Kelvara uses, all its processes together.

    tests/service/with_keyring.sh python3 bench/window/idle_cpu_bench.py \\
        build/src/kelvara [VIEW ...] [--seconds 60] [--settle 15]

Kelvara stays open beside Live all day, laptops included, so with nothing
happening it should cost next to nothing. Each view starts Kelvara as a
producer does (no WebDriver, no automation) under a fresh Xvfb and
configuration, against the fake Live set and the service stand-in in its
demo mode, leaves it alone for --settle seconds, then reads the processor
time of Kelvara, its WebKitWebProcess and WebKitNetworkProcess from /proc
over --seconds and prints each one's share of a core and their sum.

  sign_in   a fresh start: the setup flow's first step, the sign-in form
            (the fake set is connected)
  card      signed in, setup finished and the set's goal given: the card
            with the conversation, "What I can see" and the fake set
            connected, its mirror and the connection banner running.
            Prepared by one run driven through WebKitWebDriver, which signs
            in through the stand-in; needs the secret service of
            tests/service/with_keyring.sh, where the session is kept

Run it inside `unshare -n` (the fake set takes Live's fixed ports) on an
optimised build (`make build`) for figures that mean something. The goal is
an idle Kelvara under 2 % of a core over a minute.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from card_test import CLICK_BUTTON, TYPE_INTO, poll_text, start_fake_live, stop_fake_live  # noqa: E402
from window_test import (INVOKE, StandIn, app_env, descendants, open_app, poll,  # noqa: E402
                         start_driver, start_xvfb)

TICKS = os.sysconf("SC_CLK_TCK")
WATCHED = ("WebKitWebProces", "WebKitNetworkP")
GOAL = "dark garage, 2am"
EMAIL = "idle@example.org"


def cpu_ticks(pid):
    """User and system time of the process so far, in clock ticks; None once
    it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as handle:
            fields = handle.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as handle:
            return handle.read().strip()
    except OSError:
        return "?"


def watched(app_pid):
    """Kelvara and WebKit's processes below it, by process id."""
    found = {app_pid: "kelvara"}
    for child in descendants(app_pid):
        name = name_of(child)
        if name.startswith(WATCHED):
            found[child] = name
    return found


def measure(app_pid, seconds):
    """Each watched process's share of one core over `seconds`, by name."""
    processes = watched(app_pid)
    before = {pid: cpu_ticks(pid) for pid in processes}
    started = time.monotonic()
    time.sleep(seconds)
    after = {pid: cpu_ticks(pid) for pid in processes}
    elapsed = time.monotonic() - started
    shares = {}
    for pid, name in processes.items():
        if before[pid] is None or after[pid] is None:
            continue
        label = name if name not in shares else "%s (%d)" % (name, pid)
        shares[label] = 100.0 * (after[pid] - before[pid]) / TICKS / elapsed
    return shares


def start_kelvara(binary, env, log):
    """Kelvara as `make run` starts it, in a process group of its own."""
    return subprocess.Popen([binary], env=env, stdout=log, stderr=log, start_new_session=True)


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=20)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def prepare_card(binary, env, log, stand_in):
    """Signs in, finishes setup and gives the set a goal through WebDriver;
    the session stays in the secret service, the rest in the page's storage
    under the configuration's home. Answers what went wrong, or None."""
    driver, base = start_driver(env, log)
    session = None
    try:
        session = open_app(base, binary)
        if poll(session, "return !!window.kelvara && document.readyState;", "complete") != "complete":
            return "the page did not load"
        if (session.execute_async(INVOKE, "account_send_code", {"email": EMAIL}) or {}).get("error"):
            return "no sign-in code was sent"
        code = stand_in.state()["codes"].get(EMAIL)
        signed_in = session.execute_async(INVOKE, "account_sign_in", {"email": EMAIL, "code": code})
        if ((signed_in or {}).get("value") or {}).get("email") != EMAIL:
            return "signing in failed: %r" % (signed_in,)
        session.execute("localStorage.setItem('copilot.setupDone', '1'); location.reload();")
        if not poll_text(session, "What are you making?", seconds=120):
            return "the card did not ask for the set's goal"
        session.execute(TYPE_INTO, "#session-goal", GOAL)
        session.execute(CLICK_BUTTON, "Start chatting")
        shown = "return document.querySelector('.card__goal-text')?.textContent ?? null;"
        if poll(session, shown, GOAL) != GOAL:
            return "the goal did not show"
        return None
    finally:
        if session:
            session.delete()
        stop(driver)


def run_view(binary, view, seconds, settle, screenshots):
    home = tempfile.mkdtemp(prefix="kelvara-idle-")
    xvfb, display = start_xvfb()
    fake = start_fake_live()
    stand_in = StandIn(demo=True)
    env = app_env(display, home, {"KELVARA_SERVICE_ORIGIN": stand_in.origin})
    log = open(os.path.join(home, "app.log"), "wb")
    app = None
    try:
        if fake is None:
            raise RuntimeError("the fake Live set did not start")
        if view == "card":
            if os.environ.get("KELVARA_KEYRING_TEST") != "1":
                raise RuntimeError("needs a secret service: run it inside tests/service/with_keyring.sh")
            problem = prepare_card(binary, env, log, stand_in)
            if problem:
                raise RuntimeError(problem)
        app = start_kelvara(binary, env, log)
        time.sleep(settle)
        if app.poll() is not None:
            raise RuntimeError("Kelvara ended with %s" % app.returncode)
        shares = measure(app.pid, seconds)
        if screenshots:
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", display,
                            "-frames:v", "1", os.path.join(screenshots, "idle-%s.png" % view)],
                           check=False, timeout=30)
        return shares
    except Exception:
        log.flush()
        with open(os.path.join(home, "app.log"), "rb") as handle:
            print(handle.read().decode(errors="replace")[-3000:])
        raise
    finally:
        if app:
            stop(app)
        stand_in.stop()
        if fake:
            stop_fake_live(fake)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("views", nargs="*", default=["sign_in", "card"], choices=["sign_in", "card"])
    parser.add_argument("--seconds", type=float, default=60, help="how long to measure")
    parser.add_argument("--settle", type=float, default=15,
                        help="how long Kelvara runs before the measurement")
    parser.add_argument("--screenshots", help="a folder for a picture of each view after it")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    for view in options.views:
        shares = run_view(binary, view, options.seconds, options.settle, options.screenshots)
        parts = ", ".join("%s %.2f %%" % (name, share) for name, share in sorted(shares.items()))
        print("%s: %.2f %% of a core over %.0f s (%s)"
              % (view, sum(shares.values()), options.seconds, parts))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
