#!/usr/bin/env python3
"""End-to-end test of the chat card in the real window, against the fake Live set.

Usage: card_test.py <path to the kelvara executable> [--screenshots FOLDER]

It shows that the page follows the set that Live reports (the fake set's
identity and tracks), that the goal step saves the set's thread through the
native thread store and that the thread comes back after Kelvara restarts,
that the card's menu button and its header's context menu open the
application menu, whose Settings item opens Settings, that the web view's
own menu shows only in a field (with its editing items), that Escape during a
held right press on the header cancels the menu and keeps the card, that the
card keeps the keyboard when it shrinks away from the pointer, that Escape collapses
the card into the pill and a click on the pill (a real X click, which must
not turn into a window drag) brings the card back. Last, with Kelvara's port
held as a copy already running would hold it, the setup view shows the port
banner.
"""
import argparse
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from window_test import (CENTER_OF, INVOKE, WAIT_SECONDS, click_on, finish_setup, keep_screenshot, poll,  # noqa: E402
                         run_app, wait_for_menu)

# The text of the page, shown or not: without the account service the card
# shows the account panel alone and keeps the conversation mounted but hidden,
# so the conversation is driven through the page itself.
BODY_TEXT = "return document.body.textContent;"
# "What I can see" below its first line, once the fake set has answered.
WICS_SET_LINES = ["Set  Kelvara Demo", "connector v16 · this app expects v16"]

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


def poll_text(session, needle, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        text = session.execute(BODY_TEXT) or ""
        if needle in text or time.monotonic() > deadline:
            return needle in text
        time.sleep(0.1)


# The window's lines about the header's menu (with KELVARA_FOCUS_TRACE set):
# the menu waits for the right button's release, and Escape cancelled it.
MENU_WAITS = "focus: a menu waits for the button's release"
MENU_CANCELLED = "focus: Escape cancelled the waiting menu"


def trace_count(home, line):
    with open(os.path.join(home, "app.log"), "rb") as handle:
        return handle.read().decode(errors="replace").count(line)


def wait_for_trace(home, line, seen, seconds=WAIT_SECONDS):
    """Whether a line of the window's trace appeared more than `seen` times."""
    deadline = time.monotonic() + seconds
    while True:
        count = trace_count(home, line)
        if count > seen or time.monotonic() > deadline:
            return count > seen
        time.sleep(0.05)


def open_application_submenu(x_server):
    """A menu opened by a click has nothing selected: Down selects its first
    entry, the application's submenu, and Right opens it on its first item."""
    x_server.press_keys(["Down"])
    time.sleep(0.2)
    x_server.press_keys(["Right"])
    time.sleep(0.3)


def choose_next_item(x_server):
    """Moves to the open submenu's next item (from About, Settings…) and chooses it."""
    x_server.press_keys(["Down"])
    time.sleep(0.2)
    x_server.press_keys(["Return"])


def open_session(base, binary):
    session, _ = webdriver.new_session(base, {"alwaysMatch": {
        "browserName": "kelvara",
        "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}})
    session.set_script_timeout(20000)
    return session


def first_run(session, checks, x_server, screenshots, home):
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
                  poll(session, "return [...document.querySelectorAll('.wics__line')].slice(1).map((l) => l.textContent);",
                       WICS_SET_LINES), WICS_SET_LINES)
    card = session.window_rect()
    checks.expect_true("the card window is 380 wide and at most 520 high",
                       card["width"] == 380 and 0 < card["height"] <= 520, repr(card))
    if screenshots:
        with open(os.path.join(screenshots, "e2e-card.png"), "wb") as handle:
            handle.write(session.screenshot_png())

    app_menu(session, checks, x_server, screenshots)
    web_view_menus(session, checks, x_server, screenshots, home)
    keyboard_kept(session, checks, x_server)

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


SETTINGS_SHOWN = "return !!document.querySelector('.card__settings');"


def app_menu(session, checks, x_server, screenshots):
    """The application menu opens from the card's menu button with a real
    click, and its Settings item opens Settings; the header's context menu
    opens the same menu; Escape or a click elsewhere closes it."""
    checks.expect_true("the header's menu button is there to press", click_on(session, x_server, ".card__menu"))
    checks.expect_true("the button opens the menu", wait_for_menu(x_server))
    if screenshots:
        checks.expect_true("the screen with the menu is kept",
                           x_server.screenshot(os.path.join(screenshots, "e2e-app-menu.png")))
    open_application_submenu(x_server)
    if screenshots:
        x_server.screenshot(os.path.join(screenshots, "e2e-app-menu-open.png"))
    choose_next_item(x_server)
    checks.expect("its Settings item opens Settings", poll(session, SETTINGS_SHOWN, True), True)
    x_server.press_keys(["Escape"])
    checks.expect("Escape closes Settings", poll(session, SETTINGS_SHOWN, False), False)

    # Held for a second, as a hesitant hand does or a busy machine delivers
    # it: the menu shows once the button is let go, and stays.
    card = session.window_rect()
    x_server.click(card["x"] + 120, card["y"] + 20, button=3, hold=1.0)
    checks.expect_true("a right click on the header opens a menu", wait_for_menu(x_server))
    if screenshots:
        x_server.screenshot(os.path.join(screenshots, "e2e-app-menu-context.png"))
    open_application_submenu(x_server)
    choose_next_item(x_server)
    checks.expect("a right click on the header opens the same menu", poll(session, SETTINGS_SHOWN, True), True)
    x_server.press_keys(["Escape"])
    checks.expect("and Escape closes Settings again", poll(session, SETTINGS_SHOWN, False), False)

    # Escape closes the menu and goes no further (the card stays); a click
    # elsewhere closes it too. The caller's next Escape reaching the page
    # shows that it is closed.
    click_on(session, x_server, ".card__menu")
    checks.expect_true("the menu opens again", wait_for_menu(x_server))
    x_server.press_keys(["Escape"])
    checks.expect_true("Escape closes the menu", wait_for_menu(x_server, shown=False))
    checks.expect("and not the card", session.execute("return window.innerWidth;"), 380)
    x_server.click(card["x"] + 120, card["y"] + 20, button=3)
    checks.expect_true("the header's menu opens once more", wait_for_menu(x_server))
    x_server.click(card["x"] + 60, card["y"] + 20)
    checks.expect_true("a click elsewhere closes it", wait_for_menu(x_server, shown=False))


CONTEXT_MENUS_SEEN = """
window.__contextMenus = 0;
document.addEventListener('contextmenu', () => { window.__contextMenus += 1; }, true);
"""


def web_view_menus(session, checks, x_server, screenshots, home):
    """The web view's own menu: none on the card's body (its Reload would
    throw the page away), the editing items in a field. Escape while the
    header's menu waits for its button to be let go cancels the menu, and
    the card stays rather than folding into the pill with the menu opening
    where it had been."""
    card = session.window_rect()
    body = session.execute(CENTER_OF, ".account__subtitle")
    checks.expect_true("the card's body shows text", body is not None)
    if body is None:
        return
    x_server.click(card["x"] + body[0], card["y"] + body[1], button=3)
    checks.expect("a right click on the card's body opens no menu",
                  wait_for_menu(x_server, seconds=3), False)
    field = session.execute(CENTER_OF, "input[type=email]")
    checks.expect_true("the card shows a field", field is not None)
    if field is not None:
        x_server.click(card["x"] + field[0], card["y"] + field[1], button=3)
        checks.expect_true("a right click in a field opens its editing menu", wait_for_menu(x_server))
        if screenshots:
            x_server.screenshot(os.path.join(screenshots, "e2e-field-menu.png"))
        x_server.press_keys(["Escape"])
        checks.expect_true("Escape closes it", wait_for_menu(x_server, shown=False))

    session.execute(CONTEXT_MENUS_SEEN)
    waits, cancelled = trace_count(home, MENU_WAITS), trace_count(home, MENU_CANCELLED)
    x_server.press_button(card["x"] + 120, card["y"] + 20, button=3)
    checks.expect("a right press on the header asks for the menu",
                  poll(session, "return window.__contextMenus;", 1), 1)
    checks.expect_true("the window holds the menu until the button is let go",
                       wait_for_trace(home, MENU_WAITS, waits))
    x_server.press_keys(["Escape"])
    checks.expect_true("Escape cancels the waiting menu", wait_for_trace(home, MENU_CANCELLED, cancelled))
    x_server.release_button(button=3)
    checks.expect("Escape during the press: no menu opens once it is let go",
                  wait_for_menu(x_server, seconds=3), False)
    checks.expect("and the card stays", session.execute("return window.innerWidth;"), 380)
    if screenshots:
        x_server.screenshot(os.path.join(screenshots, "e2e-escape-held-menu.png"))


def keyboard_kept(session, checks, x_server):
    """With no window manager, as with one whose focus follows the pointer,
    the keys go to the window under the pointer. A window that had them and
    shrinks away from the pointer keeps them."""
    card = session.window_rect()
    x_server.move_pointer(card["x"] + card["width"] - 20, card["y"] + card["height"] - 20)
    checks.expect("with the pointer over the card the page has the keyboard",
                  poll(session, "return document.hasFocus();", True), True)
    shrunk = session.execute_async(INVOKE, "set_window_mode", {
        "width": card["width"], "height": 100, "alwaysOnTop": True, "center": False})
    checks.expect("the window shrinks away from the pointer", shrunk, {"value": None})
    checks.expect("to 100 high", poll(session, "return window.innerHeight;", 100), 100)
    checks.expect("and the page keeps the keyboard", session.execute("return document.hasFocus();"), True)
    session.execute("window.__keys = ''; document.addEventListener('keydown', (e) => { window.__keys += e.key; });")
    x_server.press_keys(["k"])
    checks.expect("a key still reaches the page", poll(session, "return window.__keys;", "k"), "k")
    session.execute_async(INVOKE, "set_window_mode", {
        "width": card["width"], "height": card["height"], "alwaysOnTop": True, "center": False})
    checks.expect("the card's height comes back",
                  poll(session, "return window.innerHeight;", card["height"]), card["height"])


def second_run(session, checks):
    # The restarted program learns the set's identity and loads its thread over
    # several of the connector's 100 ms ticks; a loaded two-core machine needs
    # more than the usual ten seconds for that.
    checks.expect("after a restart the set's thread comes back with its goal",
                  poll(session, "return document.querySelector('.card__goal-text')?.textContent ?? null;",
                       "dark garage, 2am", seconds=30), "dark garage, 2am")
    checks.expect("and the goal step is not asked again",
                  "What are you making?" in (session.execute(BODY_TEXT) or ""), False)


PORT_BANNER = """
const banner = [...document.querySelectorAll('[role=alert]')].find((b) => b.textContent.startsWith('Port in use'));
if (!banner || banner.offsetParent === null) return null;
const box = banner.getBoundingClientRect();
return { text: banner.textContent, inView: box.top >= 0 && box.bottom <= window.innerHeight };
"""


def second_copy(binary, screenshots):
    """With Kelvara's port held, as a copy already running holds it, the setup
    view shows the port banner above its step."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        holder.bind(("127.0.0.1", 11001))
    except OSError as error:
        print("FAIL the second-copy check could not hold port 11001: %s" % error)
        return 1

    def run(session, checks, _x_server, _home):
        checks.expect("the setup view shows", poll(session, "return !!document.querySelector('.setup');", True), True)
        deadline = time.monotonic() + WAIT_SECONDS
        banner = session.execute(PORT_BANNER)
        while banner is None and time.monotonic() < deadline:
            time.sleep(0.1)
            banner = session.execute(PORT_BANNER)
        checks.expect_true("the port banner shows on it, in view, naming a second copy",
                           isinstance(banner, dict) and banner["inView"] and "a second copy of Kelvara" in banner["text"]
                           and "port 11001" in banner["text"], repr(banner))
        keep_screenshot(session, checks, screenshots, "second-copy")

    try:
        return run_app(binary, "second-copy", run)
    finally:
        holder.close()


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

    def run(session, checks, x_server, home):
        first_run(session, checks, x_server, options.screenshots, home)
        session.delete()
        # Left running: the harness quits it and ends the driver's session.
        second_run(open_session(session.base, binary), checks)

    try:
        # The window manager's close ends this run; the other runs quit by Ctrl+Q.
        # The focus trace tells when the window holds the header's menu.
        status = run_app(binary, "card", run, extra_env=lambda _: {"KELVARA_FOCUS_TRACE": "1"}, quit_by="close")
    finally:
        stop_fake_live(fake)
    return second_copy(binary, options.screenshots) or status


if __name__ == "__main__":
    sys.exit(main())
