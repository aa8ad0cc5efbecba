#!/usr/bin/env python3
"""End-to-end test of the self-update, from an installed copy to the program
that replaced it.

Usage: update_test.py <build folder>

The update package is the one scripts/package.sh makes from the build folder,
signed with a minisign key made for the run and served over HTTPS by
tests/updates/feed_server.py with a certificate authority made for the run.
The installed copy is that same package unpacked, playing the release before
it: its program's built-in version and update key are overwritten in place
(same lengths) with the older version and the run's key, and its install
marker names the older version. Kelvara starts from that copy under Xvfb and
is driven over WebDriver; the page's commands check, download and install,
and then:
- the process runs the new program (its executable is the installed one, and
  the session it offers names the new version);
- no old copy or staging folder is left beside the installed one;
- the new program answers a second check ("idle": nothing newer) and writes
  the channel file when asked.

Kelvara keeps certificate checks on and has no switch for another trust
store, and libcurl reads the system bundle itself, so the test runs in a
private mount namespace where the run's authority is mounted over the system
bundle. It re-runs itself under `unshare` for that.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from window_test import INVOKE, PAGE_RUNNING, Checks, free_port, poll, start_xvfb  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
NAMESPACE_MARK = "KELVARA_UPDATE_TEST_NAMESPACE"

# Starts a command without waiting for its answer: install_update answers
# only on failure, the process being replaced otherwise.
FIRE = """
window.__kelvaraInstall = null;
window.kelvara.invoke(arguments[0], arguments[1]).then(
  (value) => { window.__kelvaraInstall = { value: value }; },
  (error) => { window.__kelvaraInstall = { error: error }; });
return true;
"""


# What an update command answers while another one is running.
BUSY = "Another update operation is running."

def run(command, **options):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   **options)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as handle:
        for line in handle:
            if line.startswith("project(kelvara VERSION "):
                return line.split()[2]
    raise RuntimeError("no version in CMakeLists.txt")


def older_version(version):
    """The same length, lower: the rightmost non-zero digit goes down by one."""
    digits = list(version)
    for at in range(len(digits) - 1, -1, -1):
        if digits[at].isdigit() and digits[at] != "0":
            digits[at] = str(int(digits[at]) - 1)
            return "".join(digits)
    raise RuntimeError("no older version than " + version)


def built_key_file(build):
    with open(os.path.join(build, "CMakeCache.txt")) as handle:
        for line in handle:
            if line.startswith("KELVARA_UPDATER_KEY_FILE:"):
                return line.split("=", 1)[1].strip()
    return os.path.join(ROOT, "packaging", "updater.pub")


def key_base64(path):
    return subprocess.run(["base64", "-w0", path], check=True, stdout=subprocess.PIPE).stdout


def make_authority(work):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                             "-subj", "/CN=kelvara-update-test-ca"], cwd=work)
    run(["openssl", "req"] + ec + ["-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1"],
        cwd=work)
    with open(os.path.join(work, "ext"), "w") as handle:
        handle.write("subjectAltName=IP:127.0.0.1")
    run(["openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "ext"], cwd=work)


def start_feed_server(work, served):
    server = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "tests", "updates", "feed_server.py"), served,
         os.path.join(work, "srv.pem"), os.path.join(work, "srv.key")],
        stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    return server, port


def make_package(build, work, served, port):
    """scripts/package.sh's package, signed with a key made here, served with
    its feed record as the stable channel's feed."""
    run(["minisign", "-G", "-W", "-p", "test.pub", "-s", "test.sec"], cwd=work)
    out = os.path.join(work, "dist")
    run(["bash", os.path.join(ROOT, "scripts", "package.sh"), build, os.path.join(work, "test.sec"),
         "https://127.0.0.1:%d" % port, out])
    with open(os.path.join(out, "feed.json")) as handle:
        record = json.load(handle)
    package = os.path.join(out, os.path.basename(record["url"]))
    shutil.copy(package, served)
    shutil.copy(os.path.join(out, "feed.json"), os.path.join(served, "stable"))
    return package, os.path.join(work, "test.pub")


def replace_all(data, old, new, what):
    """Every `old` (a regular expression) in `data` replaced by `new`, which
    must keep the length of what it replaces."""
    def replacement(match):
        if len(match.group(0)) != len(new):
            raise RuntimeError("%s: the replacement must keep the length" % what)
        return new
    data, count = re.subn(old, replacement, data)
    if count == 0:
        raise RuntimeError("%s not found in the program" % what)
    return data


def install_older_copy(package, root, build, test_key, version, older):
    """The package unpacked as the release before it, trusting the run's key."""
    os.makedirs(root)
    run(["tar", "-xzf", package, "-C", root])
    program = os.path.join(root, "bin", "kelvara")
    with open(program, "rb") as handle:
        data = handle.read()
    data = replace_all(data, re.escape(key_base64(built_key_file(build))), key_base64(test_key),
                       "the update key")
    # The version as a text of its own, not the end of a longer number.
    data = replace_all(data, rb"(?<![0-9.])" + re.escape(version.encode()) + rb"(?=\0)",
                       older.encode(), "the version")
    with open(program, "wb") as handle:
        handle.write(data)
    with open(os.path.join(root, "kelvara-install.json"), "w") as handle:
        handle.write('{"version":"%s"}' % older)


def file_id(path):
    try:
        found = os.stat(path)
    except OSError:
        return None
    return found.st_dev, found.st_ino


def runs_replaced_program(pid, program, before):
    """Whether `pid` now runs the file at `program`, and that file is no longer
    the one it was (`before`)."""
    now = file_id(program)
    return now is not None and now != before and file_id("/proc/%d/exe" % pid) == now


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.2)


def attach(target, log):
    """A WebDriver session on the running Kelvara at `target`."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port, "--target=%s" % target],
                              stdout=log, stderr=log, start_new_session=True)
    base = "http://127.0.0.1:%d" % port
    webdriver.wait_ready(base, 30)
    deadline = time.monotonic() + 60
    while True:
        try:
            session, capabilities = webdriver.new_session(base, {"alwaysMatch": {}})
            break
        except webdriver.WebDriverError:
            # The program may not listen for the driver yet.
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)
    session.set_script_timeout(30000)
    return driver, session, capabilities


def detach(driver, session):
    if session:
        session.delete()
    if driver:
        os.killpg(driver.pid, signal.SIGTERM)
        driver.wait(timeout=10)


def update_flow(checks, build, work, log):
    version = project_version()
    older = older_version(version)
    served = os.path.join(work, "served")
    os.makedirs(served)
    server, feed_port = start_feed_server(work, served)
    kelvara = driver = session = xvfb = None
    try:
        package, test_key = make_package(build, work, served, feed_port)
        root = os.path.join(work, "opt", "kelvara")
        install_older_copy(package, root, build, test_key, version, older)
        program = os.path.join(root, "bin", "kelvara")

        xvfb, display = start_xvfb()
        home = os.path.join(work, "home")
        inspector = "127.0.0.1:%d" % free_port()
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({
            "DISPLAY": display,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": home,
            "NO_AT_BRIDGE": "1",
            "KELVARA_SERVICE_ORIGIN": "https://127.0.0.1:%d" % feed_port,
            # Where the program listens for the driver; the restarted
            # program inherits it with the rest of the environment.
            "WEBKIT_INSPECTOR_SERVER": inspector,
        })
        os.makedirs(home)
        kelvara = subprocess.Popen([program, "--automation"], env=env, stdout=log, stderr=log,
                                   start_new_session=True)

        driver, session, capabilities = attach(inspector, log)
        checks.expect("the installed copy runs the older release",
                      capabilities.get("browserVersion"), older)

        def invoke(command, args=None):
            return session.execute_async(INVOKE, command, args or {})

        offered = {"channel": "stable", "phase": "available", "version": version, "notes": None,
                   "message": None}
        def check_when_free():
            # The page runs its own check as it starts, once its script has
            # taken the first view over: wait until that one is done.
            poll(session, PAGE_RUNNING, True, seconds=60)
            deadline = time.monotonic() + 60
            answer = invoke("check_update")
            while answer == {"error": BUSY} and time.monotonic() < deadline:
                time.sleep(0.5)
                answer = invoke("check_update")
            return answer

        checks.expect("the check offers the package", check_when_free(), {"value": offered})
        checks.expect("the download verifies it", invoke("download_update"),
                      {"value": dict(offered, phase="ready")})
        old_program = file_id(program)
        checks.expect("install_update is sent", session.execute(FIRE, "install_update", {}), True)

        restarted = wait_for(lambda: runs_replaced_program(kelvara.pid, program, old_program), 60)
        checks.expect_true("the process now runs the installed new program", restarted,
                           "install answered %r" % (safe_execute(session, "return window.__kelvaraInstall;"),))
        with open(os.path.join(root, "kelvara-install.json")) as handle:
            checks.expect("the installed marker names the new version", json.load(handle),
                          {"version": version})
        checks.expect("no old copy is left beside it", sorted(os.listdir(os.path.dirname(root))),
                      ["kelvara"])
        detach(driver, session)
        driver = session = None
        if not restarted:
            return

        driver, session, capabilities = attach(inspector, log)
        checks.expect("the restarted program is the new release",
                      capabilities.get("browserVersion"), version)
        checks.expect("a second check in the new program finds nothing newer", check_when_free(),
                      {"value": {"channel": "stable", "phase": "idle", "version": None,
                                 "notes": None, "message": None}})
        checks.expect("the new program takes update commands", invoke("set_update_channel",
                                                                      {"channel": "pilot"}),
                      {"value": {"channel": "pilot", "phase": "idle", "version": None,
                                 "notes": None, "message": None}})
        with open(os.path.join(home, "config", "app.kelvara.desktop", "updates.json")) as handle:
            checks.expect("and writes its channel file", handle.read(), '{"channel":"pilot"}')
    finally:
        detach(driver, session)
        if kelvara:
            try:
                os.killpg(kelvara.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                kelvara.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(kelvara.pid, signal.SIGKILL)
                kelvara.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait(timeout=10)
        server.terminate()
        server.wait(timeout=10)


def safe_execute(session, script):
    try:
        return session.execute(script)
    except (webdriver.WebDriverError, OSError) as error:
        return "no answer (%s)" % error


def in_private_namespace(build):
    work = tempfile.mkdtemp(prefix="kelvara-update-e2e-")
    checks = Checks()
    log_path = os.path.join(work, "app.log")
    log = open(log_path, "wb")
    try:
        make_authority(work)
        # The run's authority in place of the system's, for this namespace only.
        run(["mount", "--bind", os.path.join(work, "ca.pem"), SYSTEM_BUNDLE])
        update_flow(checks, os.path.abspath(build), work, log)
    except Exception as error:  # one line, then the program's own words
        detail = getattr(error, "stderr", None)
        print("FAIL %s: %s%s" % (type(error).__name__, error,
                                 (" " + detail.decode(errors="replace")) if detail else ""))
        checks.failures.append("run")
    finally:
        log.close()
        if checks.failures:
            with open(log_path, "rb") as handle:
                print("--- output of the drivers and the application:")
                print(handle.read().decode(errors="replace")[-6000:])
        shutil.rmtree(work, ignore_errors=True)
    if checks.failures:
        print("update end-to-end: %d failed" % len(checks.failures))
        return 1
    print("update end-to-end: all checks passed")
    return 0


def main():
    if len(sys.argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    if os.environ.get(NAMESPACE_MARK) == "1":
        return in_private_namespace(sys.argv[1])
    # Root gets a mount namespace of its own; anyone else one inside a user
    # namespace where they are root.
    unshare = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--map-root-user",
                                                                 "--mount"]
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    return subprocess.call(unshare + [sys.executable, os.path.abspath(__file__), sys.argv[1]],
                           env=env)


if __name__ == "__main__":
    sys.exit(main())
