#!/usr/bin/env python3
"""End-to-end test of the real Kelvara window under Xvfb, driven over WebDriver.

Usage: window_test.py <path to the kelvara executable> [--screenshot FILE]

It shows that the page loads from the embedded kelvara:// scheme with its
fonts, that a bridge call answers (value, plain error and service error),
that Ctrl+, reaches the page as "menu://settings", that set_window_mode
resizes the window, that the web view stays on its own origin, and that the
card and the pill work without Live and without the account service: Settings
closes on Escape, the window is exactly as tall as the card, the chevron
collapses it into the pill, a press that moves drags the pill and a click
brings the card back. Screenshots are kept beside the given one.
"""
import argparse
import ctypes
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

CODE_LINE = re.compile(r"^stand-in: sign-in code for (\S+): (\d{6})$")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
         "+extension", "Composite"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as reader:
        while not number.endswith(b"\n"):
            chunk = reader.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not report its display")
            number += chunk
    return xvfb, ":" + number.decode().strip()


# How long a check waits for the window, the page or a helper process to get
# where it expects: a slow machine with two shared, busy cores can take this
# long, and a check that gets there returns at once.
WAIT_SECONDS = 30


def poll(session, script, expected, seconds=WAIT_SECONDS, args=()):
    """Runs `script` until it returns `expected`; answers the last result."""
    deadline = time.monotonic() + seconds
    while True:
        result = session.execute(script, *args)
        if result == expected or time.monotonic() > deadline:
            return result
        time.sleep(0.05)


class XServer:
    """Real input through the X server's XTEST extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.name = display
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open the X display " + display)

    def move_pointer(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)

    def sync(self):
        """Returns once the X server has taken every request sent before."""
        self.x11.XSync(self.display, 0)

    def press_keys(self, names):
        codes = [self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
                 for name in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y, button=1, hold=0.3):
        self.move_pointer(x, y)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(hold)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x11.XFlush(self.display)

    def press_button(self, x, y, button=1):
        """Presses and holds `button` at (x, y); release_button lets it go."""
        self.move_pointer(x, y)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.x11.XFlush(self.display)

    def release_button(self, button=1):
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x11.XFlush(self.display)

    def screenshot(self, path):
        """The whole screen, native pop-ups included (a page screenshot holds
        only the page); answers whether the picture was written."""
        done = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.name,
                               "-frames:v", "1", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              check=False, timeout=30)
        return done.returncode == 0 and os.path.exists(path)

    def wheel(self, x, y, clicks, down=True):
        """Turns the mouse wheel over (x, y): X reports each notch as a press
        and release of button 5 (down) or 4 (up)."""
        self.move_pointer(x, y)
        time.sleep(0.1)
        button = 5 if down else 4
        for _ in range(clicks):
            self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
            self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
            self.x11.XFlush(self.display)
            time.sleep(0.05)

    def close_window(self, window):
        """Asks `window` to close as a window manager's close button does."""
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 24)]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.x11.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)

    def drag(self, start, end, steps=10):
        self.move_pointer(*start)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XFlush(self.display)
        # The page answers the press with a drag request; give it time to arrive
        # before the pointer moves (an unfocused page can take half a second).
        time.sleep(1.5)
        for step in range(1, steps + 1):
            self.move_pointer(start[0] + (end[0] - start[0]) * step // steps,
                              start[1] + (end[1] - start[1]) * step // steps)
            time.sleep(0.02)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, name, actual, expected):
        if actual == expected:
            print("ok   %s" % name)
        else:
            print("FAIL %s: expected %r, got %r" % (name, expected, actual))
            self.failures.append(name)

    def expect_true(self, name, condition, detail=""):
        self.expect(name + ((" (%s)" % detail) if detail and not condition else ""), bool(condition),
                    True)


INVOKE = """
const done = arguments[arguments.length - 1];
window.kelvara.invoke(arguments[0], arguments[1]).then(
  (value) => done({ value: value }),
  (error) => done({ error: error }));
"""

FONTS = """
const done = arguments[arguments.length - 1];
document.fonts.ready
  .then(() => Promise.all([document.fonts.load('400 16px "Atkinson Hyperlegible"'),
                           document.fonts.load('700 16px "Atkinson Hyperlegible"')]))
  .then((faces) => done({
    loaded: faces.map((list) => list.filter((face) => face.status === 'loaded').length),
    check: document.fonts.check('16px "Atkinson Hyperlegible"'),
  }), (error) => done({ error: String(error) }));
"""

# The views the page fetches on demand: every chunk the entry script imports
# later, imported here from the page's origin. Answers the addresses loaded.
LAZY_CHUNKS = """
const done = arguments[arguments.length - 1];
const entry = document.querySelector('script[type="module"][src]').src;
fetch(entry)
  .then((reply) => reply.text())
  .then((code) => {
    const names = new Set([...code.matchAll(/import\\("(\\.\\/[^"]+\\.js)"\\)/g)].map((m) => m[1]));
    const addresses = [...names].map((name) => new URL(name, entry).href);
    return Promise.all(addresses.map((address) => import(address).then(() => address)));
  })
  .then((loaded) => done({ loaded: loaded }), (error) => done({ error: String(error) }));
"""

# A call whose arguments nest 45,000 arrays, and a raw message of 300,000
# open brackets posted past the bridge script: both are refused unread.
DEEP_CALL = """
const done = arguments[arguments.length - 1];
let value = 0;
for (let i = 0; i < 45000; i++) value = [value];
window.kelvara.invoke('execute_tool', { name: 'get_mixer', args: value, context: null }).then(
  () => done({ value: 'answered' }), (error) => done({ error: error }));
"""

DEEP_RAW = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.kelvara.postMessage('['.repeat(300000)).then(
  (reply) => done(reply), (error) => done('failed: ' + error));
"""

# Texts posted straight to the handler: one in the bridge's shape with a
# guessed nonce in front, and 9 MiB of anything.
RAW_TEXTS = """
const done = arguments[arguments.length - 1];
const post = (text) => window.webkit.messageHandlers.kelvara.postMessage(text);
Promise.all([
  post('0123456789abcdef0123456789abcdef0123456789abcdef{"command":"trace","args":{}}'),
  post('x'.repeat(9 << 20)),
]).then((replies) => done(replies), (error) => done('failed: ' + error));
"""

# A page script that wraps what the bridge's script might call, after it ran,
# makes an ordinary call and looks for anything nonce-like in what it saw;
# the wrappers are taken off again.
NONCE_WATCH = """
const done = arguments[arguments.length - 1];
const seen = [];
const look = (value) => {
  if (typeof value === 'string') seen.push(value);
};
const undo = [];
const wrap = (owner, key) => {
  const original = owner[key];
  owner[key] = function (...args) {
    look(this);
    args.forEach(look);
    const result = original.apply(this, args);
    look(result);
    return result;
  };
  undo.push(() => { owner[key] = original; });
};
const stringify = JSON.stringify;
JSON.stringify = function (...args) {
  const text = stringify.apply(JSON, args);
  look(text);
  return text;
};
undo.push(() => { JSON.stringify = stringify; });
wrap(TextEncoder.prototype, 'encode');
wrap(Object.getPrototypeOf(window.webkit.messageHandlers.kelvara), 'postMessage');
wrap(String.prototype, 'slice');
window.kelvara.invoke('trace', {}).then((value) => {
  undo.forEach((step) => step());
  done({ answered: Array.isArray(value),
         nonces: seen.filter((text) => /[0-9a-f]{48}/.test(text)).length });
}, (error) => {
  undo.forEach((step) => step());
  done({ error: String(error) });
});
"""

TWO_FRAMES = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
"""


def osc_message(address, tags, body):
    def padded(data):
        return data + b"\0" * (4 - len(data) % 4)
    return padded(address.encode()) + padded(("," + tags).encode()) + body


def flood_check(session, checks):
    """200,000 datagrams from another process, from the connector's port, then
    one more value: Kelvara must still be running and must take that value."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sender.bind(("127.0.0.1", 11000))
    except OSError as error:
        checks.expect_true("flood: the connector's port is free", False, str(error))
        return
    beat = osc_message("/live/song/get/beat", "i", struct.pack(">i", 1))
    for _ in range(200000):
        sender.sendto(beat, ("127.0.0.1", 11001))
    tempo = osc_message("/live/song/get/tempo", "f", struct.pack(">f", 123.0))
    seen = None
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        # A datagram that meets a full receive buffer is lost, so send again.
        sender.sendto(tempo, ("127.0.0.1", 11001))
        reply = session.execute_async(INVOKE, "snapshot", {}).get("value", [])
        seen = [d.get("args") for d in reply if d.get("addr") == "/live/song/get/tempo"]
        if seen:
            break
        time.sleep(0.1)
    sender.close()
    checks.expect("flood: a value after 200,000 datagrams reaches the mirror", seen, [[123.0]])


def run_checks(session, checks, screenshot, x_server, service):
    session.set_script_timeout(20000)
    checks.expect("page address", session.url(), "kelvara://app/index.html")
    checks.expect("document complete", poll(session, "return document.readyState;", "complete"),
                  "complete")
    checks.expect("the page's script took over the first view", poll(session, PAGE_RUNNING, True),
                  True)
    checks.expect("bridge frozen",
                  session.execute("return Object.isFrozen(window.kelvara) && "
                                  "typeof window.kelvara.invoke === 'function';"), True)

    finish_setup(session, checks, install=True)

    fonts = session.execute_async(FONTS)
    checks.expect_true("fonts from the scheme", fonts.get("check") is True and
                       all(count > 0 for count in fonts.get("loaded", [0])), repr(fonts))

    chunks = session.execute_async(LAZY_CHUNKS)
    checks.expect_true("the later views' code is served from the page's origin",
                       len(chunks.get("loaded", [])) > 0 and
                       all(address.startswith("kelvara://app/assets/")
                           for address in chunks["loaded"]), repr(chunks))

    checks.expect("bridge value", session.execute_async(INVOKE, "trace", {}), {"value": []})
    status = session.execute_async(INVOKE, "connection_status", {}).get("value", {})
    checks.expect_true("connection status answers", status.get("status") in ("bound", "bind_failed"),
                       repr(status))
    flood_check(session, checks)
    checks.expect("bridge plain error",
                  session.execute_async(INVOKE, "Trace", {}),
                  {"error": "command Trace not found"})
    checks.expect("bridge service error",
                  session.execute_async(INVOKE, "open_page", {"page": "Terms"}),
                  {"error": {"code": "invalid_request", "message": "Unknown page."}})
    checks.expect("bridge argument error",
                  session.execute_async(INVOKE, "set_window_mode", {"width": -1}),
                  {"error": "command \"set_window_mode\": invalid argument \"width\": expected an "
                            "integer from 0 to 4294967295"})

    too_deep = "refused: the message is nested deeper than 128 levels"
    checks.expect("a deeply nested call is refused", session.execute_async(DEEP_CALL),
                  {"error": too_deep})
    not_bridge = "e" + json.dumps("refused: not from the page's bridge")
    checks.expect("a deeply nested raw text is refused", session.execute_async(DEEP_RAW),
                  not_bridge)
    checks.expect("raw texts with a guessed nonce, and of 9 MiB, are refused",
                  session.execute_async(RAW_TEXTS), [not_bridge, not_bridge])
    checks.expect("a page script wrapping globals sees no nonce",
                  session.execute_async(NONCE_WATCH), {"answered": True, "nonces": 0})
    checks.expect("still answering after deep messages",
                  session.execute_async(INVOKE, "trace", {}).get("value") is not None, True)

    session.execute("""
      window.__menuEvents = [];

      window.kelvara.listen('menu://settings', (payload) => window.__menuEvents.push(payload));
    """)
    # Real key presses through the X server: the window's shortcuts see what a
    # person types (WebDriver's own key actions go straight into the page).
    rect = session.window_rect()
    x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
    x_server.press_keys(["Control_L", "comma"])
    checks.expect("Ctrl+, reaches the page as menu://settings",
                  poll(session, "return window.__menuEvents;", [None]), [None])

    # Settings fills the card once it has read the settings; let the page
    # size the window to that first, so it has nothing left to answer below.
    checks.expect("the window settles at the card's height with Settings",
                  poll(session, "const c = document.querySelector('.card');"
                                "return !!document.querySelector('.advanced__section') &&"
                                " window.innerHeight === Math.ceil(c.getBoundingClientRect().height);",
                       True), True)
    # The card's own width, so that the page, which sizes the window to the
    # card whenever the card's box changes, has no reflow to answer.
    mode = {"width": 380, "height": 200, "alwaysOnTop": True, "center": True}
    checks.expect("set_window_mode answers null", session.execute_async(INVOKE, "set_window_mode",
                                                                      mode), {"value": None})
    checks.expect("set_window_mode resizes the window",
                  poll(session, "return [window.innerWidth, window.innerHeight];", [380, 200]),
                  [380, 200])
    rect = session.window_rect()
    checks.expect("window rect after the mode", [rect.get("width"), rect.get("height")], [380, 200])
    mode = {"width": 380, "height": 480, "alwaysOnTop": True, "center": False}
    session.execute_async(INVOKE, "set_window_mode", mode)
    checks.expect("and back", poll(session, "return [window.innerWidth, window.innerHeight];",
                                   [380, 480]), [380, 480])

    session.execute("""
      const strip = document.createElement('div');
      strip.setAttribute('data-drag-region', '');
      window.__stripClicks = 0;
      strip.addEventListener('click', () => { window.__stripClicks += 1; });
      strip.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:60px;z-index:2147483647';
      document.body.appendChild(strip);

    """)
    before = session.window_rect()
    start = (before["x"] + 100, before["y"] + 30)
    x_server.click(*start)
    checks.expect("a click in a drag region stays a click",
                  poll(session, "return window.__stripClicks;", 1), 1)
    rect = session.window_rect()
    checks.expect("and leaves the window where it is", (rect["x"], rect["y"]),
                  (before["x"], before["y"]))
    x_server.drag(start, (start[0] + 120, start[1] + 80))
    deadline = time.monotonic() + WAIT_SECONDS
    after = session.window_rect()
    while (after["x"], after["y"]) == (before["x"], before["y"]) and time.monotonic() < deadline:
        time.sleep(0.05)
        after = session.window_rect()
    checks.expect("dragging a drag region moves the window",
                  (after["x"] - before["x"], after["y"] - before["y"]), (120, 80))

    checks.expect("new windows are refused", session.execute(
        "return window.open('kelvara://app/index.html') === null;"), True)
    session.execute("window.location.href = 'https://example.invalid/';")
    time.sleep(0.5)
    checks.expect("navigation off the page is refused", session.url(), "kelvara://app/index.html")
    checks.expect("the page is still there", session.execute(
        "return typeof window.kelvara.invoke;"), "function")

    session.execute_async(TWO_FRAMES)
    png = session.screenshot_png()
    checks.expect_true("screenshot is a picture", png.startswith(b"\x89PNG") and len(png) > 1000)
    if screenshot:
        with open(screenshot, "wb") as handle:
            handle.write(png)

    session.execute("document.querySelectorAll('body > [data-drag-region]')"
                    ".forEach((strip) => strip.remove());")
    view_checks(session, checks, os.path.dirname(screenshot) if screenshot else None, x_server)
    account_checks(session, checks, service)


SETUP_SHOWN = "return !!document.querySelector('.setup');"
# index.html carries the first view, hidden until the page's script has run
# and asked the connector's status: only then is the view known.
PAGE_RUNNING = ("return document.readyState === 'complete' && "
                "!!document.querySelector('#root > .page-views:not(.page-views--starting)');")


def reload_page(session, first=""):
    """Runs the script `first`, reloads the page and waits until the new
    document runs; answers whether it does. Until the old document has gone,
    a script may still run in it, or lose its answer to its unloading."""
    running_anew = "if (window.__e2eReloading) return false; " + PAGE_RUNNING
    try:
        session.execute(first + "window.__e2eReloading = true; location.reload();")
    except webdriver.WebDriverError as error:
        if "unload" not in str(error):
            raise
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            if session.execute(running_anew):
                return True
        except webdriver.WebDriverError as error:
            if "unload" not in str(error):
                raise
        time.sleep(0.05)
    return False


def finish_setup(session, checks, install):
    """Marks the setup flow as finished once and reloads, so the card shows.

    The card needs a connector that counts as installed: with install, the
    connector is copied into the User Library under HOME; without, a
    connector that answers over the Live link with the current wire version
    counts as installed by itself.
    """
    if install:
        checks.expect_true("the connector installs into the User Library",
                           "value" in session.execute_async(INVOKE, "install_connector", {"userLibrary": None}))
    checks.expect("after a reload the page is there again",
                  reload_page(session, "localStorage.setItem('copilot.setupDone', '1');"), True)
    checks.expect("with setup finished the card shows", poll(session, SETUP_SHOWN, False), False)


def process_stats():
    """(pid, the fields of /proc/<pid>/stat after the name) of every process
    still there: the state first, then the parent and the process group."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as handle:
                yield int(entry), handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue


def descendants(pid):
    """The ids of every process below `pid`."""
    children = {}
    for child, fields in process_stats():
        children.setdefault(int(fields[1]), []).append(child)
    found, waiting = [], [pid]
    while waiting:
        below = children.get(waiting.pop(), [])
        found += below
        waiting += below
    return found


def app_process(driver_pid, binary):
    """The application's process, started by the driver; None when it is gone."""
    for pid in descendants(driver_pid):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(binary):
                with open("/proc/%d/stat" % pid) as handle:
                    if handle.read().rsplit(")", 1)[1].split()[0] != "Z":
                        return pid
        except OSError:
            continue
    return None


def toplevel_of(display, pid):
    """The main window that the process `pid` shows, or None: its tooltips and
    menus are windows of their own too."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                          capture_output=True, text=True).stdout
    for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        owner = subprocess.run(["xprop", "-display", display, "-id", window, "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"],
                               capture_output=True, text=True).stdout
        if re.search(r"^_NET_WM_PID\(CARDINAL\) = %d$" % pid, owner, re.M) and "_NET_WM_WINDOW_TYPE_NORMAL" in owner:
            return int(window, 16)
    return None


def menu_shown(display):
    """Whether a popup menu window is mapped on `display`."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                          capture_output=True, text=True).stdout
    for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        kind = subprocess.run(["xprop", "-display", display, "-id", window, "_NET_WM_WINDOW_TYPE"],
                              capture_output=True, text=True).stdout
        if "_MENU" not in kind:
            continue
        state = subprocess.run(["xwininfo", "-display", display, "-id", window],
                               capture_output=True, text=True).stdout
        if "IsViewable" in state:
            return True
    return False


def wait_for_menu(x_server, shown=True, seconds=WAIT_SECONDS):
    """Waits until a popup menu is (or no longer is) on screen; keys sent
    before a menu is up reach the window under it instead."""
    deadline = time.monotonic() + seconds
    while menu_shown(x_server.name) != shown:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def geometry(display, window):
    """The window's left, top, width and height on the screen."""
    info = subprocess.run(["xwininfo", "-display", display, "-id", str(window)],
                          capture_output=True, text=True).stdout
    value = {}
    for key, name in (("Absolute upper-left X", "left"), ("Absolute upper-left Y", "top"),
                      ("Width", "width"), ("Height", "height")):
        match = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(key), info, re.M)
        value[name] = int(match.group(1)) if match else 0
    return value["left"], value["top"], value["width"], value["height"]


def quit_app(checks, x_server, display, driver_pid, binary, how, within=WAIT_SECONDS):
    """Quits as a producer does, by Ctrl+Q or the window manager's close, and
    checks that the application ends within `within` seconds."""
    pid = app_process(driver_pid, binary)
    if pid is None:
        checks.failures.append("the application was running before quitting")
        print("FAIL the application was not running before quitting")
        return
    if how == "close":
        window = toplevel_of(display, pid)
        checks.expect_true("the window is found to close", window is not None)
        if window is None:
            return
        x_server.close_window(window)
    else:
        # Keys go to the window under the pointer (no window manager here).
        window = toplevel_of(display, pid)
        if window is not None:
            left, top, width, height = geometry(display, window)
            x_server.move_pointer(left + width // 2, top + min(height // 2, 12))
            time.sleep(0.1)
        x_server.press_keys(["Control_L", "q"])
    pressed = time.monotonic()
    while app_process(driver_pid, binary) is not None and time.monotonic() < pressed + within:
        time.sleep(0.1)
    checks.expect("%s ends the application" % ("closing the window" if how == "close" else "Ctrl+Q"),
                  app_process(driver_pid, binary), None)
    if app_process(driver_pid, binary) is None:
        print("     it ended %.1f s after" % (time.monotonic() - pressed))


# Lines of the toolkit that tell of a fault in Kelvara's use of it.
TOOLKIT_FAULT = re.compile(r"Gtk-(CRITICAL|WARNING)")


def toolkit_faults(log_path):
    with open(log_path, "rb") as handle:
        lines = handle.read().decode(errors="replace").splitlines()
    return [line for line in lines if TOOLKIT_FAULT.search(line)]


# Leak detection for the sanitized build: every leak at exit is reported
# except the memory the toolkit's and the web engine's own libraries keep
# (lsan.supp names them, never Kelvara's code).
LEAK_DETECTION = {
    "ASAN_OPTIONS": "detect_leaks=1",
    "LSAN_OPTIONS": "print_suppressions=0:suppressions="
                    + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp"),
}


def app_env(display, home, extra=None):
    """The environment of a run: the X server on `display`; configuration,
    data and cache folders of its own under `home`; no Wayland and no
    accessibility bus; then `extra`."""
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": home,
        "NO_AT_BRIDGE": "1",
    })
    env.update(extra or {})
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_driver(env, log):
    """Starts WebKitWebDriver on a free port, in a process group of its own
    with its output (and the application's) in `log`. Answers the process and
    its address."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=log,
                              stderr=log, start_new_session=True)
    return driver, "http://127.0.0.1:%d" % port


def open_app(base, binary):
    """Starts `binary` through the driver at `base` once it is ready and
    answers the session."""
    webdriver.wait_ready(base, 30)
    session, _ = webdriver.new_session(base, {"alwaysMatch": {
        "browserName": "kelvara",
        "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}})
    session.set_script_timeout(20000)
    return session


def run_app(binary, label, run, extra_env=None, quit_by="ctrl_q", quit_within=WAIT_SECONDS):
    """Starts the application under a fresh X server and configuration, runs
    `run(session, checks, x_server, home)`, quits it (`quit_by` "ctrl_q" or
    "close", ending within `quit_within` seconds) and answers the exit status. Any Gtk-CRITICAL or Gtk-WARNING line
    in its output fails the run."""
    home = tempfile.mkdtemp(prefix="kelvara-%s-e2e-" % label)
    xvfb, display = start_xvfb()
    env = app_env(display, home, (extra_env or (lambda _: {}))(home))
    log = open(os.path.join(home, "app.log"), "wb")
    driver, base = start_driver(env, log)
    checks = Checks()
    session = None
    try:
        session = open_app(base, binary)
        x_server = XServer(display)
        run(session, checks, x_server, home)
        quit_app(checks, x_server, display, driver.pid, binary, quit_by, quit_within)
    except Exception as error:  # one line, then the driver's own words
        print("FAIL %s: %s" % (type(error).__name__, error))
        checks.failures.append("run")
    finally:
        if session:
            session.delete()  # answered with an error when the application has quit
        os.killpg(driver.pid, signal.SIGTERM)
        driver.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
        faults = toolkit_faults(os.path.join(home, "app.log"))
        checks.expect("no Gtk-CRITICAL or Gtk-WARNING line in the output", faults, [])
        if checks.failures:
            with open(os.path.join(home, "app.log"), "rb") as handle:
                print("--- output of the driver and the application:")
                print(handle.read().decode(errors="replace")[-6000:])
        shutil.rmtree(home, ignore_errors=True)
    if checks.failures:
        print("%s end-to-end: %d failed" % (label, len(checks.failures)))
        return 1
    print("%s end-to-end: all checks passed" % label)
    return 0


def user_library_home(home):
    """A HOME with an empty Ableton User Library where Live keeps it."""
    path = os.path.join(home, "home")
    os.makedirs(os.path.join(path, "Music", "Ableton", "User Library"))
    return path


CARD_BOX = """
const card = document.querySelector('.card');
if (!card || card.offsetParent === null) return null;
return { height: Math.ceil(card.getBoundingClientRect().height), window: window.innerHeight };
"""

CENTER_OF = """
const element = document.querySelector(arguments[0]);
if (!element || element.offsetParent === null) return null;
const box = element.getBoundingClientRect();
return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
"""


def keep_screenshot(session, checks, folder, name):
    session.execute_async(TWO_FRAMES)
    png = session.screenshot_png()
    checks.expect_true("screenshot of %s is a picture" % name, png.startswith(b"\x89PNG") and len(png) > 200)
    if folder:
        with open(os.path.join(folder, "e2e-%s.png" % name), "wb") as handle:
            handle.write(png)


def click_on(session, x_server, selector):
    """A real click at the middle of the element; answers whether it was shown."""
    center = session.execute(CENTER_OF, selector)
    if center is None:
        return False
    rect = session.window_rect()
    x_server.click(rect["x"] + center[0], rect["y"] + center[1])
    return True


def view_checks(session, checks, folder, x_server):
    """The card and the pill without Live and without the account service."""
    # Ctrl+, opened Settings above; Escape closes it before it collapses anything.
    checks.expect("Settings shows after Ctrl+,",
                  poll(session, "return !!document.querySelector('.card__settings:not([hidden])');", True),
                  True)
    keep_screenshot(session, checks, folder, "settings")
    x_server.press_keys(["Escape"])
    checks.expect("Escape closes Settings and keeps the card",
                  poll(session, "return [!!document.querySelector('.card__settings:not([hidden])'),"
                                " !!document.querySelector('.pill')];", [False, False]), [False, False])
    # Signed out: the account reads as the signed-out view, so no error shows.
    checks.expect("signed out, the card shows no account error",
                  poll(session, "return document.querySelector('.account .error-line')?.textContent ?? null;",
                       None), None)
    box = None
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        box = session.execute(CARD_BOX)
        if box and box["height"] > 0 and box["window"] == box["height"]:
            break
        time.sleep(0.05)
    checks.expect_true("the window is exactly as tall as the card",
                       box and 0 < box["height"] <= 520 and box["window"] == box["height"], repr(box))
    keep_screenshot(session, checks, folder, "card-signed-out")

    # The keyboard reaches every control, and the focused one shows a ring.
    rect = session.window_rect()
    x_server.move_pointer(rect["x"] + rect["width"] // 2, rect["y"] + 10)
    session.execute("document.activeElement && document.activeElement.blur();")
    x_server.press_keys(["Tab"])
    focused = poll(session, "const e = document.activeElement;"
                            "return e && e.matches(':focus-visible') ?"
                            " [e.tagName, getComputedStyle(e).outlineStyle] : null;", ["BUTTON", "solid"])
    checks.expect("Tab focuses the first control with a visible ring", focused, ["BUTTON", "solid"])
    keep_screenshot(session, checks, folder, "card-focus")

    checks.expect_true("the chevron is there to press", click_on(session, x_server, ".card__chevron"))
    checks.expect("a click on the chevron collapses the card into the pill",
                  poll(session, "return [window.innerWidth, window.innerHeight];", [52, 52]), [52, 52])
    # The flood check above was Live traffic; five seconds later Live is away.
    checks.expect("the pill is disconnected while Live is away",
                  poll(session, "return document.querySelector('.pill')?.className ?? null;",
                       "pill pill--disconnected"), "pill pill--disconnected")
    keep_screenshot(session, checks, folder, "pill-disconnected")

    before = session.window_rect()
    start = (before["x"] + 26, before["y"] + 26)
    x_server.drag(start, (start[0] - 200, start[1] + 100))
    deadline = time.monotonic() + WAIT_SECONDS
    after = session.window_rect()
    while (after["x"], after["y"]) == (before["x"], before["y"]) and time.monotonic() < deadline:
        time.sleep(0.05)
        after = session.window_rect()
    checks.expect("a press that moves drags the pill",
                  (after["x"] - before["x"], after["y"] - before["y"]), (-200, 100))
    checks.expect("and the pill stays the pill",
                  session.execute("return !!document.querySelector('.pill');"), True)
    checks.expect_true("the pill is there to press", click_on(session, x_server, ".pill__body"))
    checks.expect("then a click brings the card back at the card's height",
                  poll(session, "const c = document.querySelector('.card');"
                                "return !!c && c.offsetParent !== null &&"
                                " window.innerHeight === Math.ceil(c.getBoundingClientRect().height);",
                       True), True)


class StandIn:
    """tests/service/stand_in.py on a port of its own (in its demo mode with
    demo=True); its control paths read its state, and its standard error lines
    (the sign-in codes among them) are collected as they come."""

    def __init__(self, demo=False):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service", "stand_in.py")
        self.process = subprocess.Popen([sys.executable, "-u", script] + (["--demo"] if demo else []),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.origin = self.process.stdout.readline().strip()
        self.lines = queue.Queue()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_errors(self):
        for line in self.process.stderr:
            self.lines.put(line.rstrip("\n"))

    def printed_code(self, email, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                match = CODE_LINE.match(self.lines.get(timeout=0.5))
            except queue.Empty:
                continue
            if match and match.group(1) == email:
                return match.group(2)
        return None

    def state(self):
        with urllib.request.urlopen(self.origin + "/_stand_in/state", timeout=10) as reply:
            return json.loads(reply.read())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def account_checks(session, checks, service):
    """Sign-in by e-mail code against the stand-in service, as the page calls it."""
    def invoke(command, args):
        return session.execute_async(INVOKE, command, args)

    if os.environ.get("KELVARA_KEYRING_TEST") != "1":
        # scripts/e2e.sh runs this under tests/service/with_keyring.sh.
        print("skip account checks: no secret service (%s)"
              % os.environ.get("KELVARA_KEYRING_SKIP", "not run under with_keyring.sh"))
        return
    signed_out = {"value": {"access": "signed_out", "capture": False}}
    checks.expect("signed out at first", invoke("account_status", {}), signed_out)
    email = "ada@example.org"
    checks.expect("a code is sent", invoke("account_send_code", {"email": email}), {"value": None})
    code = service.state()["codes"].get(email)
    signed_in = invoke("account_sign_in", {"email": email, "code": code}).get("value") or {}
    checks.expect("the code signs in", signed_in.get("email"), email)
    status = invoke("account_status", {}).get("value") or {}
    checks.expect("the status shows the account", [status.get("email"), status.get("access")],
                  [email, "active"])
    refused = invoke("account_sign_in", {"email": email, "code": "000000"}).get("error") or {}
    checks.expect("a wrong code is refused with the service's code", refused.get("code"),
                  "invalid_otp")
    # Signed in; restart_checks signs out after a restart.


def restart_checks(session, checks, email):
    """After a restart with a fresh configuration folder, the session is still
    there (it lives in the secret store, not in a file); then sign-out."""
    def invoke(command, args):
        return session.execute_async(INVOKE, command, args)

    status = invoke("account_status", {}).get("value") or {}
    checks.expect("after a restart the account is still signed in", status.get("email"), email)
    checks.expect("sign-out answers null", invoke("account_sign_out", {}), {"value": None})
    checks.expect("signed out again",
                  invoke("account_status", {}), {"value": {"access": "signed_out", "capture": False}})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--screenshot")
    options = parser.parse_args()
    # The account commands talk to the local stand-in of the service.
    service = StandIn()
    try:
        environment = lambda home: {"HOME": user_library_home(home),
                                    "KELVARA_SERVICE_ORIGIN": service.origin}
        status = run_app(os.path.abspath(options.binary), "window",
                         lambda session, checks, x_server, home: run_checks(
                             session, checks, options.screenshot, x_server, service),
                         environment)
        if os.environ.get("KELVARA_KEYRING_TEST") == "1":
            status |= run_app(os.path.abspath(options.binary), "restart",
                              lambda session, checks, x_server, home: restart_checks(
                                  session, checks, "ada@example.org"),
                              environment)
        return status
    finally:
        service.stop()


if __name__ == "__main__":
    sys.exit(main())
