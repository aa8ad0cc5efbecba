#!/usr/bin/env python3
"""End-to-end test: SIGINT, SIGTERM and SIGHUP at any moment take the one road out.

Usage: signal_test.py <path to the kelvara executable> [--signal NAME ...] [--moment MOMENT ...]

In a D-Bus session of its own (scripts/e2e.sh runs it under
tests/service/with_keyring.sh): without one, the session bus's autolaunch
would start a dbus-launch that stays in Kelvara's process group.

Each of the three signals is sent to Kelvara at each of these moments, from
a fresh configuration folder each time:

- blocked: as soon as the process has blocked the quit signals, the first
  thing it does (before its window there is nothing to save: it ends at once);
- window: as soon as its window is on screen, before its event loop runs;
- set_up: as soon as the services have started (Kelvara's port 127.0.0.1:11001
  is bound), the event loop running and the page still loading;
- idle: the page running and one save written, every thread of the process
  blocking the three; on "app://quit" the page saves once more before it
  says quit_ready;
- teardown: six saves admitted on a slow disk (each flush of a thread file
  takes SLOW_FSYNC_MS, through a preloaded library, tests/e2e/slow_fsync.c),
  then the signal; once the window has gone, the same signal twice more and
  the other two, while the saves are still being written.

Every run must end with exit status 0, with no sanitizer report (a leak left
at exit is one) and no toolkit fault in its output; the runs started without
the driver (blocked, window) must leave no process of their group behind. In
"idle" both saves are on disk. In "teardown" the line naming the saves not
written must name exactly the admitted saves that are not on disk.
"""
import argparse
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ctrl_c_test import group_members  # noqa: E402
from quit_test import WRAPPER, end_run, end_session, expect_clean_exit, threads_text, verdict  # noqa: E402
from window_test import (INVOKE, LEAK_DETECTION, PAGE_RUNNING, Checks, app_env, app_process, open_app,  # noqa: E402
                         poll, start_driver, start_xvfb, toplevel_of)

SIGNALS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}
MOMENTS = ["blocked", "window", "set_up", "idle", "teardown"]
EARLY_MOMENTS = ("blocked", "window", "set_up")
# SIGHUP, SIGINT and SIGTERM in /proc/<pid>/status's SigBlk.
QUIT_SIGNALS_MASK = (1 << (signal.SIGHUP - 1)) | (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
# Each save flushes its thread file and the folder (and the index likewise):
# about a second a save, so that of six some are written within the quit's
# 3 s and some are not.
SLOW_FSYNC_MS = 250
SAVES = 6
# A run that has ended leaves no process of its group behind within this.
GROUP_ENDS_WITHIN = 10
ENDS_WITHIN = 30

# Plays the page's part of the quit: one last save, then quit_ready.
LISTEN_FOR_QUIT = """
window.kelvara.listen('app://quit', () => {
  window.kelvara.invoke('save_thread', {setId: 'signal-check-last', exchanges: [['the last change', 'an answer', null]],
    note: [], nextBullet: 0, outcomes: []}).finally(() => window.kelvara.invoke('quit_ready', {}));
});
return true;
"""
SAVE = {"setId": "signal-check-idle", "exchanges": [["the idle save", "an answer", None]], "note": [],
        "nextBullet": 0, "outcomes": []}
# Sends the saves without waiting for them; answers once each is admitted or
# refused (a call sent after them is answered after every refusal).
QUEUE_SAVES = """
const done = arguments[arguments.length - 1];
const refused = [];
for (let i = 0; i < arguments[0]; i++) {
  window.kelvara.invoke('save_thread', {setId: 'signal-check-' + i, exchanges: [['question ' + i, 'an answer', null]],
    note: [], nextBullet: 0, outcomes: []}).catch(() => refused.push(i));
}
window.kelvara.invoke('connection_status', {}).catch(() => {}).then(() => done(refused));
"""
NOT_WRITTEN = re.compile(r"quit: (\d+) saves? (?:was|were) not written in time \(sets: ([^)]*)\)")
SANITIZER_REPORT = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def blocked_signals(pid, binary):
    """The main thread's blocked signals once the process runs `binary` (the
    child of a fork blocks every signal until its exec), or None once it is
    gone."""
    try:
        if os.path.realpath("/proc/%d/exe" % pid) != os.path.realpath(binary):
            return 0
        with open("/proc/%d/status" % pid) as handle:
            for line in handle:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16)
    except OSError:
        return None
    return 0


def threads_not_blocking(pid):
    """The threads of `pid` (name and SigBlk) that do not block every quit
    signal: one would take a signal by its default action."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as handle:
                fields = dict(line.split(":", 1) for line in handle if ":" in line)
        except OSError:
            continue
        if int(fields["SigBlk"], 16) & QUIT_SIGNALS_MASK != QUIT_SIGNALS_MASK:
            found.append("%s %s" % (fields["Name"].strip(), fields["SigBlk"].strip()))
    return found


def own_port_bound(pid):
    """Whether the process itself holds 127.0.0.1:11001: the table lists the
    whole network namespace, where a process of an earlier run may still be
    letting go of it."""
    try:
        sockets = {os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}
        with open("/proc/%d/net/udp" % pid) as table:
            return any(row.split()[1] == "0100007F:2AF9" and "socket:[%s]" % row.split()[9] in sockets
                       for row in list(table)[1:])
    except OSError:
        return False


def read_log(path):
    with open(path, "rb") as handle:
        return handle.read().decode(errors="replace")


def early_run(binary, name, moment):
    """Starts Kelvara alone in a process group of its own, sends the signal at
    `moment` (one of EARLY_MOMENTS) and checks how it ends."""
    home = tempfile.mkdtemp(prefix="kelvara-signal-e2e-")
    xvfb, display = start_xvfb()
    env = app_env(display, home, dict(LEAK_DETECTION, KELVARA_SERVICE_ORIGIN="http://127.0.0.1:1"))
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    checks = Checks()
    process = subprocess.Popen([binary], env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        deadline = time.monotonic() + ENDS_WITHIN
        if moment == "blocked":
            # Those three alone: the sanitizer's start-up blocks every signal
            # for a moment.
            mask = blocked_signals(process.pid, binary)
            while mask is not None and mask != QUIT_SIGNALS_MASK and time.monotonic() < deadline:
                time.sleep(0.001)
                mask = blocked_signals(process.pid, binary)
            checks.expect("the quit signals are blocked", mask, QUIT_SIGNALS_MASK)
        elif moment == "window":
            # The window as first seen: asked again, a busy X server may not
            # list it while the toolkit is still mapping it.
            shown = toplevel_of(display, process.pid)
            while shown is None and process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
                shown = toplevel_of(display, process.pid)
            checks.expect_true("the window shows", shown is not None)
        else:
            while not own_port_bound(process.pid) and time.monotonic() < deadline:
                if process.poll() is not None:
                    break
                time.sleep(0.005)
            checks.expect_true("the services start", own_port_bound(process.pid))
        sent = time.monotonic()
        process.send_signal(SIGNALS[name])
        try:
            status = process.wait(timeout=ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            status = None
        print("     it ended %.2f s after the signal" % (time.monotonic() - sent))
        checks.expect("its exit status", status, 0)
        left = group_members(process.pid)
        while left and time.monotonic() < sent + GROUP_ENDS_WITHIN:
            time.sleep(0.05)
            left = group_members(process.pid)
        checks.expect("every process of its group ends", left, [])
        said = [line for line in read_log(log_path).splitlines() if "; quitting" in line]
        print("     it said: %s" % (said or "nothing: the quit took the window's road"))
    except Exception as error:  # one line, then the program's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
        output = read_log(log_path)
        reports = [line for line in output.splitlines() if any(mark in line for mark in SANITIZER_REPORT)]
        checks.expect("no sanitizer report", reports, [])
        if checks.failures:
            print("--- output of the application:")
            print(output[-6000:])
    return checks.failures


def slow_disk(home):
    """The environment that slows the flushes of the thread files: a library
    built from slow_fsync.c, preloaded."""
    library = os.path.join(home, "slow_fsync.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, os.path.join(HERE, "slow_fsync.c"), "-ldl"],
                   check=True)
    return {
        "LD_PRELOAD": library,
        # The sanitizer's library is then not the first one loaded.
        "ASAN_OPTIONS": LEAK_DETECTION["ASAN_OPTIONS"] + ":verify_asan_link_order=0",
        "SLOW_FSYNC_UNDER": os.path.join(home, "config", "app.kelvara.desktop", "threads"),
        "SLOW_FSYNC_MS": str(SLOW_FSYNC_MS),
    }


def wait_until_gone(display, pid, seconds=ENDS_WITHIN):
    deadline = time.monotonic() + seconds
    while toplevel_of(display, pid) is not None and time.monotonic() < deadline:
        time.sleep(0.02)
    return toplevel_of(display, pid) is None


def driven_run(binary, name, moment, repeat=True):
    """Starts Kelvara through the driver, brings it to `moment` (idle or
    teardown), sends the signal and checks how it ends and what is on disk."""
    home = tempfile.mkdtemp(prefix="kelvara-signal-e2e-")
    status_file = os.path.join(home, "status")
    wrapper = os.path.join(home, "kelvara")
    with open(wrapper, "w") as handle:
        handle.write(WRAPPER % (binary, status_file))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    xvfb, display = start_xvfb()
    extra = dict(LEAK_DETECTION, KELVARA_SERVICE_ORIGIN="http://127.0.0.1:1")
    if moment == "teardown":
        extra.update(slow_disk(home))
    env = app_env(display, home, extra)
    log_path = os.path.join(home, "app.log")
    log = open(log_path, "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    try:
        session = open_app(base, wrapper)
        checks.expect("the page runs", poll(session, PAGE_RUNNING, True), True)
        checks.expect("the page listens for the quit", session.execute(LISTEN_FOR_QUIT), True)
        pid = app_process(driver.pid, binary)
        checks.expect_true("the application runs", pid is not None)
        if moment == "idle":
            checks.expect("a save is written", session.execute_async(INVOKE, "save_thread", SAVE),
                          {"value": None})
            checks.expect("every thread blocks the quit signals", threads_not_blocking(pid), [])
            os.kill(pid, SIGNALS[name])
            expect_clean_exit(checks, driver.pid, binary, status_file)
            written = threads_text(home)
            checks.expect("the save is on disk", "the idle save" in written, True)
            checks.expect("the page's last save is on disk", "the last change" in written, True)
            return checks.failures
        refused = session.execute_async(QUEUE_SAVES, SAVES)
        checks.expect("no save is refused", refused, [])
        os.kill(pid, SIGNALS[name])
        checks.expect("the window goes", wait_until_gone(display, pid), True)
        if repeat:
            # A producer who finds the quit slow presses Ctrl+C again.
            for again in [name, name] + [other for other in SIGNALS if other != name]:
                time.sleep(0.2)
                if app_process(driver.pid, binary) is None:
                    print("     it had ended before %s came again" % again)
                    break
                os.kill(pid, SIGNALS[again])
        expect_clean_exit(checks, driver.pid, binary, status_file)
        written = threads_text(home)
        # The six, then the page's own at the quit.
        saves = [("signal-check-%d" % i, '"question %d"' % i) for i in range(SAVES)]
        saves.append(("signal-check-last", '"the last change"'))
        missing = [label for label, text in saves if text not in written]
        found = NOT_WRITTEN.search(read_log(log_path))
        named = found.group(2).split(", ") if found else []
        print("     %d of %d saves written; named as not written: %s" % (
            len(saves) - len(missing), len(saves), ", ".join(named) or "none"))
        checks.expect("the line names exactly the saves not on disk", sorted(named), sorted(missing))
        if found:
            checks.expect("the line's count", int(found.group(1)), len(named))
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
    parser.add_argument("--signal", choices=list(SIGNALS), action="append")
    parser.add_argument("--moment", choices=MOMENTS, action="append")
    # For a measurement: the teardown with one signal only.
    parser.add_argument("--once", action="store_true")
    options = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("signal end-to-end: needs a D-Bus session: tests/service/with_keyring.sh %s" % " ".join(sys.argv))
        return 2
    binary = os.path.abspath(options.binary)
    failed = []
    for moment in options.moment or MOMENTS:
        for name in options.signal or list(SIGNALS):
            print("--- %s %s" % (name, moment))
            if moment in EARLY_MOMENTS:
                failures = early_run(binary, name, moment)
            else:
                failures = driven_run(binary, name, moment, repeat=not options.once)
            failed += ["%s %s: %s" % (name, moment, failure) for failure in failures]
    return verdict("signal", failed)


if __name__ == "__main__":
    sys.exit(main())
