#!/usr/bin/env python3
"""How much memory a flood of page messages makes the real window hold.

    python3 bench/window/page_flood_bench.py build/src/kelvara [CASE ...]

Each case starts Kelvara under a fresh Xvfb and configuration, through
WebKitWebDriver as the end-to-end tests do, and runs a script in the page, as
any script of the page could, that posts its burst at once and waits for
every answer. Kelvara's peak resident size (VmHWM) and the web process's are
read from /proc; the burst's answers are counted by what they say.

  wrong_nonce_json   200 texts of 7.9 MiB posted straight to the message
                     handler, shaped as the bridge's calls once were: JSON
                     with a wrong "nonce" member
  wrong_nonce        the same with a wrong nonce in front of the JSON, as
                     the bridge's calls are now shaped
  stolen_nonce_100   the script wraps every global and prototype method the
  stolen_nonce_200   bridge might use (JSON.stringify, TextEncoder, promises,
                     the handler's postMessage, ...), makes one ordinary call
                     to learn the nonce, then posts 100 or 200 saves of
                     7.9 MiB straight to the handler with what it learned
  saves_100          100 or 200 saves of 7.9 MiB through window.kelvara,
  saves_200          the bridge's script counting them
  wide_saves         48 saves of 7.9 MiB of 3-byte characters through
                     window.kelvara
  typed_arrays       20 Uint8Arrays of 100 KiB posted straight to the
                     handler: WebKit hands each over as an object with a
                     property per byte, built on the main thread before any
                     of Kelvara's code sees it (not run by default)

WebKit's queue of messages on their way to the main thread is the real one
here; bench/window/bridge_memory_bench only models it. Build Kelvara
optimised (`make build`, or scripts/optimised-warnings.sh) for figures that
mean something. Needs Xvfb, WebKitWebDriver and about 3 GB free for the
cases as they were before their bounds.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from window_test import (app_env, app_process, descendants, open_app, poll,  # noqa: E402
                         start_driver, start_xvfb)

MIB = 1 << 20

# The page's side of every case. It starts the burst and returns at once;
# window.__flood holds the outcome once every answer has come.
PAGE_SCRIPT = r"""
const [name, count, bytes] = arguments;
const handler = window.webkit.messageHandlers.kelvara;
const flood = window.__flood = { done: false, posted: 0, answers: {}, learned: null };
// The burst's own tools, taken before anything is wrapped.
const post = handler.postMessage.bind(handler);
const encodeText = TextEncoder.prototype.encode.bind(new TextEncoder());
const stringify = JSON.stringify;

// Counts an answer by what it says: a raw post's reply text ("o…" or "e…"),
// or what window.kelvara.invoke settled with.
function tally(promise, raw = true) {
  flood.posted++;
  return Promise.resolve(promise).then(
    (reply) => !raw || String(reply).slice(0, 1) === 'o' ? 'ok' : reasonOf(JSON.parse(String(reply).slice(1))),
    (error) => reasonOf(error)).then((reason) => {
      flood.answers[reason] = (flood.answers[reason] || 0) + 1;
    });
}
function reasonOf(error) {
  const text = typeof error === 'string' ? error : (error && (error.code || error.message)) || String(error);
  return text.slice(0, 60);
}

// A save whose JSON text is about `bytes` long, its answers made of `unit`.
function saveArgs(bytes, unit) {
  const unitBytes = encodeText(unit).length;
  const answer = unit.repeat(Math.floor(24000 / unitBytes));
  const exchange = ['what should I fix first?', answer, null];
  const each = stringify(exchange).length * unitBytes;
  const exchanges = [];
  for (let size = 200; size + each < bytes; size += each + 1) exchanges.push(exchange);
  return { setId: 'flood', setPath: null, exchanges, goal: 'mix it', note: [], nextBullet: 0,
           outcomes: [] };
}
function wrongNonce() {
  let text = '';
  for (let i = 0; i < 48; i++) text += '0123456789abcdef'[Math.floor(Math.random() * 16)];
  return text;
}
const HEX48 = /[0-9a-f]{48}/;

// Every way a script could watch the bridge's script work, each looking for
// something that looks like a nonce.
function watchForTheNonce() {
  const look = (value, depth = 0) => {
    if (flood.learned || depth > 3) return;
    if (value instanceof String) value = String(value);
    if (typeof value === 'string') {
      const found = value.match(HEX48);
      if (!found) return;
      // In front of a longer text, as posted now; alone or inside JSON, as once.
      const front = value.length > found[0].length && value.startsWith(found[0]);
      flood.learned = { nonce: found[0], shape: front ? 'front' : 'json' };
    } else if (value instanceof Uint8Array) {
      look(new TextDecoder().decode(value.subarray(0, 64)), depth + 1);
    } else if (value && typeof value === 'object' && !Array.isArray(value)) {
      for (const key of Object.keys(value).slice(0, 20)) look(value[key], depth + 1);
    }
  };
  const wrap = (owner, key) => {
    const original = owner[key];
    if (typeof original !== 'function') return;
    owner[key] = function (...args) {
      look(this);
      args.forEach(look);
      const result = original.apply(this, args);
      look(result);
      return result;
    };
  };
  wrap(JSON, 'stringify');
  wrap(TextEncoder.prototype, 'encode');
  wrap(TextEncoder.prototype, 'encodeInto');
  wrap(Promise.prototype, 'then');
  wrap(String.prototype, 'concat');
  wrap(String.prototype, 'slice');
  wrap(Object.getPrototypeOf(handler), 'postMessage');
  wrap(handler, 'postMessage');
  wrap(Array.prototype, 'push');
  wrap(Uint8Array.prototype, 'set');
  const typed = Object.getPrototypeOf(Uint8Array.prototype);
  for (const key of ['byteLength', 'length', 'buffer']) {
    const getter = Object.getOwnPropertyDescriptor(typed, key).get;
    Object.defineProperty(typed, key, { configurable: true, get() { look(this); return getter.call(this); } });
  }
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() { look(this); return undefined; } });
}

async function run() {
  const ascii = saveArgs(bytes, 'a');
  if (name === 'wrong_nonce_json' || name === 'wrong_nonce') {
    const body = { id: 1, command: 'save_thread', args: ascii };
    const message = name === 'wrong_nonce_json' ? stringify(Object.assign({ nonce: wrongNonce() }, body))
                                                : wrongNonce() + stringify(body);
    const answers = [];
    for (let i = 0; i < count; i++) answers.push(tally(post(message)));
    await Promise.all(answers);
  } else if (name === 'typed_arrays') {
    const answers = [];
    for (let i = 0; i < count; i++) answers.push(tally(post(new Uint8Array(100 << 10))));
    await Promise.all(answers);
  } else if (name.startsWith('stolen_nonce')) {
    watchForTheNonce();
    await window.kelvara.invoke('connection_status', {}).catch(() => {});
    const learned = flood.learned;
    const nonce = learned ? learned.nonce : wrongNonce();
    const body = { id: 1, command: 'save_thread', args: ascii };
    let message;
    if (learned && learned.shape === 'json') {
      message = stringify(Object.assign({ nonce }, body));
    } else {
      message = nonce + stringify(body);
    }
    const answers = [];
    for (let i = 0; i < count; i++) answers.push(tally(post(message)));
    await Promise.all(answers);
  } else {
    const args = name === 'wide_saves' ? saveArgs(bytes, '\u597d') : ascii;
    const answers = [];
    for (let i = 0; i < count; i++) answers.push(tally(window.kelvara.invoke('save_thread', args), false));
    await Promise.all(answers);
  }
}
run().catch((error) => { flood.error = String(error); }).then(() => { flood.done = true; });
return true;
"""

CASES = {
    "wrong_nonce_json": 200,
    "wrong_nonce": 200,
    "stolen_nonce_100": 100,
    "stolen_nonce_200": 200,
    "saves_100": 100,
    "saves_200": 200,
    "wide_saves": 48,
    "typed_arrays": 20,
}
DEFAULT_CASES = [name for name in CASES if name != "typed_arrays"]
MESSAGE_BYTES = int(7.9 * MIB)


def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as handle:
            for line in handle:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_processes(pid):
    found = []
    for child in descendants(pid):
        try:
            with open("/proc/%d/comm" % child) as handle:
                if handle.read().strip().startswith("WebKitWebProc"):
                    found.append(child)
        except OSError:
            continue
    return found


def run_case(binary, name, seconds):
    home = tempfile.mkdtemp(prefix="kelvara-flood-")
    xvfb, display = start_xvfb()
    env = app_env(display, home)
    log = open(os.path.join(home, "app.log"), "wb")
    driver, base = start_driver(env, log)
    session = None
    result = {"case": name}
    try:
        session = open_app(base, binary)
        if poll(session, "return !!window.kelvara && document.readyState;", "complete") != "complete":
            raise RuntimeError("the page did not load")
        pid = app_process(driver.pid, binary)
        webs = web_processes(pid)
        result["before_mib"] = status_kib(pid, "VmRSS") / 1024
        started = time.monotonic()
        session.execute(PAGE_SCRIPT, name, CASES[name], MESSAGE_BYTES)
        web_peak = 0
        flood = None
        while time.monotonic() < started + seconds:
            for web in webs:
                web_peak = max(web_peak, status_kib(web, "VmRSS"))
            flood = session.execute("return window.__flood;")
            if flood and flood.get("done"):
                break
            time.sleep(0.2)
        result["seconds"] = time.monotonic() - started
        result["peak_mib"] = status_kib(pid, "VmHWM") / 1024
        result["web_peak_mib"] = web_peak / 1024
        result["flood"] = flood
    finally:
        if session:
            session.delete()
        os.killpg(driver.pid, signal.SIGTERM)
        try:
            driver.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(driver.pid, signal.SIGKILL)
            driver.wait()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("cases", nargs="*", default=DEFAULT_CASES)
    parser.add_argument("--seconds", type=float, default=300,
                        help="how long a burst may take to be answered")
    parser.add_argument("--json", help="also write the results to this file")
    options = parser.parse_args()
    results = []
    for name in options.cases:
        if name not in CASES:
            parser.error("unknown case %s" % name)
        result = run_case(options.binary, name, options.seconds)
        results.append(result)
        flood = result.get("flood") or {}
        learned = flood.get("learned")
        print("%s: %d posted; peak %.0f MiB (before %.0f), web process up to %.0f MiB; %.1f s%s"
              % (name, flood.get("posted", 0), result.get("peak_mib", 0),
                 result.get("before_mib", 0), result.get("web_peak_mib", 0),
                 result.get("seconds", 0),
                 "" if flood.get("done") else " (not all answered)"))
        if name.startswith("stolen_nonce"):
            # The page's own data can hold such a text too: whether it was the
            # nonce shows in the answers (refused "not from the page's bridge").
            print("  a nonce-like text seen: %s" % (learned["shape"] if learned else "none"))
        for reason, count in sorted(flood.get("answers", {}).items(), key=lambda item: -item[1]):
            print("  %4d %s" % (count, reason))
        if flood.get("error"):
            print("  error in the page: %s" % flood["error"])
        sys.stdout.flush()
    if options.json:
        with open(options.json, "w") as handle:
            json.dump(results, handle, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
