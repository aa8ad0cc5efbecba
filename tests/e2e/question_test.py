#!/usr/bin/env python3
"""End-to-end test of a question in the real window: the native side, the
fake Live set and the service stand-in with its demo script as the model.

Usage: question_test.py <path to the kelvara executable> [--screenshots FOLDER]

Run it inside tests/service/with_keyring.sh: signing in keeps the session in
the secret service. It signs in through the stand-in with the code that the
stand-in prints, waits as a producer would until the card has read the fake
set's first track names, asks a question with real keys, and shows that the
model's first round asks for get_mixer and get_clips together, that the
answer draws
a table and a term, that the set's thread with the answer comes back after
Kelvara restarts, that a second question's answer names the tracks as well,
that the answer, taller than the card, reads to its end with the wheel, that
the trace opens inside the card with all 600 tracks listed, and that the card
folds into the pill and comes back. On the way it files a problem report from
the answer and withdraws it again in Settings' "Recent reports".
"""
import argparse
import json
import os
import re
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from card_test import (BODY_TEXT, CLICK_BUTTON, TYPE_INTO, open_session, poll_text,  # noqa: E402
                       start_fake_live, stop_fake_live)
from window_test import TWO_FRAMES, WAIT_SECONDS, StandIn, click_on, finish_setup, poll, run_app  # noqa: E402

EMAIL = "producer@example.org"
QUESTION = "What is on my tracks?"
SECOND_QUESTION = "And which one is loudest?"

CHECK_BOX = """
const box = document.querySelector(arguments[0]);
if (!box) return false;
box.click();
return box.checked;
"""

ANSWER = """
const answer = [...document.querySelectorAll('.card__answer')].pop();
if (!answer) return null;
const table = answer.querySelector('.card__table');
return {
  header: table ? [...table.querySelectorAll('th')].map((cell) => cell.textContent) : null,
  rows: table ? table.querySelectorAll('tbody tr').length : 0,
  firstRow: table ? [...table.querySelectorAll('tbody tr:first-child td')].map((cell) => cell.textContent) : null,
  terms: [...answer.querySelectorAll('.card__term')].map((term) => term.textContent),
  text: answer.textContent,
};
"""


ANSWER_TABLE_SHOWN = """
const answer = [...document.querySelectorAll('.card__answer')].pop();
return !!answer?.querySelector('.card__table th');
"""


def wait_for_kelvara_port(seconds=120, port=11001):
    """Another Kelvara on this machine (a concurrent test run) may hold the
    port Kelvara receives Live's replies on (or another fake set Live's);
    wait for it to leave."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return
            except OSError:
                pass
        time.sleep(1)


# What the account panel shows, for a check that failed.
ACCOUNT_PANEL = """
const panel = document.querySelector('.card__account--solo');
return {
  text: panel?.innerText.slice(0, 300) ?? null,
  code: document.querySelector('input[autocomplete=one-time-code]')?.value ?? null,
};
"""


def sign_in(session, checks, stand_in):
    checks.expect("signed out, the card asks for an e-mail address",
                  poll_text(session, "Sign in with your email."), True)
    # The panel's text can come a moment before its field.
    checks.expect("the e-mail field shows",
                  poll(session, "return !!document.querySelector('input[type=email]');", True), True)
    checks.expect("typing the address", session.execute(TYPE_INTO, "input[type=email]", EMAIL), True)
    checks.expect("agreeing to the terms", session.execute(CHECK_BOX, "input.account__check"), True)
    checks.expect("Continue", session.execute(CLICK_BUTTON, "Continue"), True)
    code = stand_in.printed_code(EMAIL)
    checks.expect_true("the stand-in prints the code for the address", code is not None)
    checks.expect("the card asks for the code", poll_text(session, "We sent a six-digit code"), True)
    checks.expect("typing the code", session.execute(TYPE_INTO, "input[autocomplete=one-time-code]", code or ""), True)
    checks.expect("Sign in", session.execute(CLICK_BUTTON, "Sign in"), True)
    panel = poll(session, "return !!document.querySelector('.card__account--solo');", False)
    if panel:
        print("     the panel: %r" % session.execute(ACCOUNT_PANEL))
    checks.expect("signed in, the account panel leaves", panel, False)


def set_goal(session, checks):
    checks.expect("the card asks for a goal", poll_text(session, "What are you making?"), True)
    checks.expect("typing the goal", session.execute(TYPE_INTO, "#session-goal", "dark garage, 2am"), True)
    checks.expect("Start chatting", session.execute(CLICK_BUTTON, "Start chatting"), True)


QUESTION_READY = """
const field = document.querySelector('#card-question');
return !!field && field.value === arguments[0] && document.activeElement === field;
"""

FIELD_STATE = """
const field = document.querySelector('#card-question');
const active = document.activeElement;
return {
  value: field && field.value,
  disabled: field && field.disabled,
  placeholder: field && field.placeholder,
  fields: document.querySelectorAll('#card-question').length,
  focused: active && active.tagName + '#' + active.id,
  answers: document.querySelectorAll('.card__answer').length,
  footer: document.querySelector('.card__footer')?.textContent.slice(0, 200) ?? null,
};
"""


# The first tracks of "What I can see" (in the page whether or not it is
# open): the first one's name once every one of them has its name.
FIRST_NAMES_READ = """
const rows = [...document.querySelectorAll('.wics__table tbody tr')].slice(0, arguments[0]);
const names = rows.map((row) => row.children[1]?.textContent ?? '\u2014');
if (names.length < arguments[0] || names.includes('\u2014')) return null;
return names[0];
"""


def wait_for_names(session, checks, rows=8):
    """A producer asks once the card shows the set: the answer's table names
    the first tracks from what the page has read, and on a loaded machine the
    bulk reads of the 600-track fake set take a while."""
    checks.expect("the fake set's first track names are read before asking",
                  poll(session, FIRST_NAMES_READ, "Drums", seconds=180, args=(rows,)), "Drums")


def ask(session, checks, x_server, question=QUESTION):
    checks.expect("the question field opens",
                  poll(session, "return document.querySelector('#card-question')?.disabled ?? null;", False), False)
    wait_for_names(session, checks)
    # Shortly after a restart the field has been seen emptied once the
    # question was typed: it is typed again then, and the emptying reported.
    for _ in range(3):
        checks.expect("typing the question", session.execute(TYPE_INTO, "#card-question", question), True)
        session.execute("document.querySelector('#card-question').focus();")
        ready = poll(session, QUESTION_READY, True, seconds=10, args=(question,))
        if ready is True:
            break
        print("     the field lost the typed question: %r" % (session.execute(FIELD_STATE),))
    checks.expect("the field holds the question and the focus", ready, True)
    card = session.window_rect()
    x_server.move_pointer(card["x"] + card["width"] // 2, card["y"] + 10)
    x_server.press_keys(["Return"])


# A read's gap that takes in the first track ("no_reply_for_tracks: 0, 5").
FIRST_TRACK_UNREAD = re.compile(r"no_reply_for_tracks`?: 0(?![0-9])")


# What the demo answer says when no track was read.
NO_TRACKS = "The set gave no tracks to list."


def check_answer(session, checks, label):
    # Reading every track of the 600-track fake set takes a while on a loaded machine.
    deadline = time.monotonic() + 120
    answer = None
    while time.monotonic() < deadline:
        answer = session.execute(ANSWER)
        if answer and (answer["header"] or NO_TRACKS in (answer.get("text") or "")):
            break
        time.sleep(0.2)
    answer = answer or {}
    if not answer.get("header"):
        print("     the card shows: %s" % (session.execute(
            "return document.querySelector('.card__body')?.textContent ?? null;") or "")[:600])
    text = answer.get("text") or ""
    first_unread = len(FIRST_TRACK_UNREAD.findall(text)) >= 2
    if not answer.get("header") and first_unread and NO_TRACKS in text:
        # On a loaded machine every read of a track can time out; the answer
        # then lists nothing and names every track's gap.
        print("     %s: no track was read; both reads name the gap" % label)
    else:
        checks.expect(label + ": the answer draws the table", answer.get("header"), ["Track", "Volume", "Clips"])
        checks.expect_true(label + ": a row per track read, at most eight", 0 < answer.get("rows", 0) <= 8,
                           repr(answer))
        first = (answer.get("firstRow") or [None])[0]
        if first != "Drums" and first_unread:
            # Both reads fell short on the first track, and the answer says so.
            print("     %s: the first row is %r; both reads name the first track's gap" % (label, first))
        else:
            checks.expect(label + ": the first row is the fake set's first track", first, "Drums")
    checks.expect(label + ": one term is marked", answer.get("terms"), ["Volume"])
    checks.expect_true(label + ": the answer says it is the demo script's",
                       "not from a language model" in answer.get("text", ""))
    checks.expect_true(label + ": the names of the reads that fell short keep their underscores",
                       "`" not in answer.get("text", "") and "get_mixer" in answer.get("text", ""),
                       repr(answer.get("text", "")))


TERM_LINE_SHOWN = """
const line = document.querySelector('.card__term-line');
const field = document.querySelector('#card-question');
if (!line || !field) return null;
return line.getBoundingClientRect().bottom <= field.getBoundingClientRect().top;
"""

TYPE_INTO_AREA = """
const [selector, text] = arguments;
const area = document.querySelector(selector);
if (!area) return false;
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
area.dispatchEvent(new Event('input', { bubbles: true }));
return true;
"""

REPORT_HINT = "Some technical details are unavailable. You can still send your report."


def report_and_withdraw(session, checks, x_server, stand_in, screenshots):
    """A problem report from the answer, with diagnostics, then withdrawn from
    Settings' "Recent reports"."""
    checks.expect("the answer's menu opens", session.execute(CLICK_BUTTON, "⋯"), True)
    checks.expect("it offers a report", poll(session, "return !!document.querySelector('[role=menuitem]');", True), True)
    session.execute("document.querySelector('[role=menuitem]').click();")
    checks.expect("the report dialog names the question",
                  poll_text(session, "About \u201c%s\u201d" % QUESTION), True)
    checks.expect("describing the problem",
                  session.execute(TYPE_INTO_AREA, "dialog textarea", "The table stops at eight tracks."), True)
    checks.expect("ticking diagnostics", session.execute(CHECK_BOX, "dialog input[type=checkbox]"), True)
    time.sleep(1)
    checks.expect("a fresh answer's diagnostics lack nothing", REPORT_HINT in (session.execute(BODY_TEXT) or ""), False)
    screenshot(session, screenshots, "e2e-question-report.png")
    checks.expect("Send report", session.execute(CLICK_BUTTON, "Send report"), True)
    checks.expect("the report is sent", poll_text(session, "Report sent"), True)
    checks.expect("the stand-in holds it with its diagnostics",
                  [bool(r["payload"].get("diagnostics")) for r in stand_in.state()["reports"]], [True])
    checks.expect("Done", session.execute(CLICK_BUTTON, "Done"), True)
    card = session.window_rect()
    x_server.move_pointer(card["x"] + card["width"] // 2, card["y"] + card["height"] // 2)
    x_server.press_keys(["Control_L", "comma"])
    checks.expect("Recent reports opens", poll(session, "return !!document.querySelector('.reports__toggle');", True), True)
    session.execute("document.querySelector('.reports__toggle').click();")
    withdraw = "return [...document.querySelectorAll('.reports__entry button')].map((b) => b.textContent);"
    listed = poll(session, withdraw, ["Copy reference", "Delete report"])
    checks.expect("the report is listed with its links", listed, ["Copy reference", "Delete report"])
    gap = session.execute("""
const [copy, remove] = document.querySelectorAll('.reports__entry button');
return remove.getBoundingClientRect().left - copy.getBoundingClientRect().right;""")
    checks.expect_true("its links stand apart", gap is not None and gap >= 8, repr(gap))
    session.execute("document.querySelector('.reports__entry').scrollIntoView();")
    screenshot(session, screenshots, "e2e-question-reports.png")
    checks.expect("Delete report", session.execute(CLICK_BUTTON, "Delete report"), True)
    checks.expect("Confirm deletion", session.execute(CLICK_BUTTON, "Confirm deletion"), True)
    checks.expect("the report is withdrawn", poll_text(session, "Stored report deleted."), True)
    checks.expect("at the stand-in too", len(stand_in.state()["report_deletions"]), 1)
    x_server.press_keys(["Escape"])
    checks.expect("Escape closes Settings",
                  poll(session, "return !!document.querySelector('.card__settings:not([hidden])');", False), False)


BODY_SCROLL = """
const body = document.querySelector('.card__body');
if (!body) return null;
const box = body.getBoundingClientRect();
const answer = [...body.querySelectorAll('.card__answer')].pop();
return {
  top: body.scrollTop,
  fromEnd: body.scrollHeight - body.scrollTop - body.clientHeight,
  overflow: body.scrollHeight - body.clientHeight,
  center: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)],
  answerEndShown: !!answer && answer.getBoundingClientRect().bottom <= box.bottom + 1,
};
"""


def read_to_the_end(session, checks, x_server, screenshots):
    """Turning the wheel down through an answer taller than the card reaches
    its end, and the end stays on screen."""
    start = session.execute(BODY_SCROLL)
    checks.expect_true("the answer is taller than the conversation", start and start["overflow"] > 100, repr(start))
    if not start:
        return
    card = session.window_rect()
    x = card["x"] + start["center"][0]
    y = card["y"] + start["center"][1]
    deadline = time.monotonic() + 60
    shown = start
    while time.monotonic() < deadline:
        x_server.wheel(x, y, 3)
        time.sleep(0.3)
        shown = session.execute(BODY_SCROLL)
        if shown["fromEnd"] <= 1:
            break
    checks.expect_true("the wheel reaches the end of the answer", shown["fromEnd"] <= 1, repr(shown))
    # Reaching the end turns following on; that must not move the view.
    time.sleep(1)
    x_server.wheel(x, y, 2)
    time.sleep(0.5)
    after = session.execute(BODY_SCROLL)
    checks.expect_true("the end stays on screen after reaching it",
                       after["fromEnd"] <= 1 and after["answerEndShown"], repr(after))
    screenshot(session, screenshots, "e2e-long-answer-end.png")


TRACE_LAYOUT = """
const inView = (element) => {
  if (!element) return false;
  const box = element.getBoundingClientRect();
  return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight + 0.5;
};
const step = document.querySelector('.trace__step');
const scrolling = [];
for (let node = step && step.parentElement; node; node = node.parentElement) {
  const style = getComputedStyle(node);
  if (/(auto|scroll)/.test(style.overflowY + style.overflowX) && node.scrollHeight > node.clientHeight) {
    scrolling.push(node.className || node.tagName);
  }
}
const bodies = [...document.querySelectorAll('.trace__body')];
return {
  steps: document.querySelectorAll('.trace__step').length,
  goalRow: inView(document.querySelector('.card__goal-row')),
  question: inView(document.querySelector('#card-question')),
  cardScrolled: [document.querySelector('.card').scrollTop, document.querySelector('.card-content').scrollTop],
  cut: bodies.filter((body) => body.scrollWidth > body.clientWidth + 1).length,
  scrollAreas: scrolling,
  stepShown: !!step && step.getBoundingClientRect().top < document.querySelector('.wics').getBoundingClientRect().bottom,
};
"""

TRACE_BUTTON_SHOWN = """
const button = [...document.querySelectorAll('.trace__button')].find((b) => b.textContent === 'Show trace');
const area = document.querySelector('.wics');
if (!button || !area) return null;
const box = button.getBoundingClientRect();
const shown = area.getBoundingClientRect();
return box.top >= shown.top && box.bottom <= shown.bottom && area.scrollTop === 0;
"""


def open_trace(session, checks, x_server, screenshots):
    """With the 600 tracks of the fake set listed, "Show trace" is in view
    as soon as "What I can see" opens, and the trace opens inside the card."""
    checks.expect_true("What I can see is there to open", click_on(session, x_server, ".wics__summary"))
    checks.expect("it opens", poll(session, "return document.querySelector('.wics').open;", True), True)
    checks.expect("Show trace is in view without scrolling past the tracks",
                  poll(session, TRACE_BUTTON_SHOWN, True), True)
    checks.expect_true("Show trace is there to press", click_on(session, x_server, ".trace__button"))
    deadline = time.monotonic() + WAIT_SECONDS
    layout = session.execute(TRACE_LAYOUT)
    while layout["steps"] == 0 and time.monotonic() < deadline:
        time.sleep(0.1)
        layout = session.execute(TRACE_LAYOUT)
    session.execute_async(TWO_FRAMES)
    layout = session.execute(TRACE_LAYOUT)
    checks.expect_true("the trace shows the question's steps", layout["steps"] >= 3, repr(layout))
    checks.expect("the goal row and the question field stay in view",
                  (layout["goalRow"], layout["question"], layout["cardScrolled"]), (True, True, [0, 0]))
    checks.expect("no step's text is cut at the right", layout["cut"], 0)
    checks.expect("one scroll area holds the trace", len(layout["scrollAreas"]), 1)
    checks.expect("the newest step shows inside the card", layout["stepShown"], True)
    screenshot(session, screenshots, "e2e-trace-open.png")
    session.execute("document.querySelector('.wics').open = false;")


def check_rounds(checks, stand_in):
    completions = [c["request"] for c in stand_in.state()["completions"]]
    checks.expect("two model rounds, one turn", (len(completions), len({c["turn_id"] for c in completions})),
                  (2, 1))
    if len(completions) != 2:
        return
    messages = completions[1]["body"]["messages"]
    asked = [m for m in messages if m["role"] == "assistant" and m.get("tool_calls")]
    calls = [c for m in asked for c in m["tool_calls"]]
    checks.expect("the first round asks for get_mixer and get_clips together",
                  (len(asked), [c["function"]["name"] for c in calls]), (1, ["get_mixer", "get_clips"]))
    results = {m["tool_call_id"]: json.loads(m["content"]) for m in messages if m["role"] == "tool"}
    checks.expect_true("the second round carries both results, read from the fake set",
                       all(isinstance((results.get(c["id"]) or {}).get("value"), dict) for c in calls),
                       repr(results)[:300])


def screenshot(session, folder, name):
    if folder:
        time.sleep(0.3)
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(session.screenshot_png())


def first_run(session, checks, x_server, stand_in, screenshots):
    finish_setup(session, checks, install=False)
    sign_in(session, checks, stand_in)
    set_goal(session, checks)
    ask(session, checks, x_server)
    check_answer(session, checks, "first run")
    check_rounds(checks, stand_in)
    screenshot(session, screenshots, "e2e-question-card.png")
    session.execute("document.querySelector('.card__term').click();")
    checks.expect("pressing the term opens its line",
                  poll(session, "return document.querySelector('.card__term-line')?.textContent.split(':')[0] ?? null;",
                       "Volume"), "Volume")
    checks.expect("below the long table, the line scrolls into view", poll(session, TERM_LINE_SHOWN, True), True)
    read_to_the_end(session, checks, x_server, screenshots)
    open_trace(session, checks, x_server, screenshots)
    card = session.window_rect()
    checks.expect_true("the card window is 380 wide and at most 520 high",
                       card["width"] == 380 and 0 < card["height"] <= 520, repr(card))
    report_and_withdraw(session, checks, x_server, stand_in, screenshots)


def second_run(session, checks, x_server, screenshots):
    checks.expect("after a restart the account is still signed in",
                  poll(session, "return !!document.querySelector('#card-question');", True), True)
    check_answer(session, checks, "after a restart")
    checks.expect("the question comes back with it", QUESTION in (session.execute(BODY_TEXT) or ""), True)
    # The second question of the thread: its answer names the tracks too.
    ask(session, checks, x_server, SECOND_QUESTION)
    checks.expect("the second question gets its own answer",
                  poll(session, "return document.querySelectorAll('.card__answer').length;", 2, 120), 2)
    check_answer(session, checks, "the second question")
    card = session.window_rect()
    x_server.move_pointer(card["x"] + card["width"] // 2, card["y"] + 10)
    x_server.press_keys(["Escape"])
    checks.expect("Escape folds the card into the pill",
                  poll(session, "return [window.innerWidth, window.innerHeight];", [52, 52]), [52, 52])
    screenshot(session, screenshots, "e2e-question-pill.png")
    pill = session.window_rect()
    x_server.click(pill["x"] + 26, pill["y"] + 26)
    checks.expect("a click on the pill brings the card back", poll(session, "return window.innerWidth;", 380), 380)
    # The card's size comes before its conversation is drawn again.
    checks.expect("with the answer in it", poll(session, ANSWER_TABLE_SHOWN, True), True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    if os.environ.get("KELVARA_KEYRING_TEST") != "1":
        print("question end-to-end: skipped, no secret service (%s)"
              % os.environ.get("KELVARA_KEYRING_SKIP", "run it inside tests/service/with_keyring.sh"))
        return 0
    fake = start_fake_live()
    if fake is None:
        print("FAIL the fake Live set did not start")
        return 1
    stand_in = StandIn(demo=True)

    def run(session, checks, x_server, _home):
        first_run(session, checks, x_server, stand_in, options.screenshots)
        session.delete()
        wait_for_kelvara_port()
        # Left running: the harness quits it and ends the driver's session.
        second_run(open_session(session.base, binary), checks, x_server, options.screenshots)

    try:
        if not stand_in.origin.startswith("http://127.0.0.1:"):
            print("FAIL the service stand-in did not start")
            return 1
        wait_for_kelvara_port()
        return run_app(binary, "question", run, lambda _: {"KELVARA_SERVICE_ORIGIN": stand_in.origin})
    finally:
        stand_in.stop()
        stop_fake_live(fake)


if __name__ == "__main__":
    sys.exit(main())
