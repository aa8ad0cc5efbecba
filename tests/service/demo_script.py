"""The demo script of the service stand-in: the answers `make run` gives
without Live and without a language model.

Every question goes the same road a model's answer takes. In the first round
the script asks for the two reads "get_mixer" and "get_clips" together; once
their results are in the conversation, it writes a short answer from them:
the tracks with their names (from the set context that opens this question),
their volume and their number of Session View clips, as a table, a line that
says it is no model's answer, and one explained term. It never reads the question itself.

    reply(request, account) -> the completion reply for one round
"""

import json
import re
import uuid

READS = ("get_mixer", "get_clips")
TABLE_ROWS = 8
TERM_LINE = "Volume: the level of the track's fader, which sets how much of the track goes on to its output."

# A track line of the set context: " 3 «Bass» -6.0 dB muted".
TRACK_LINE = re.compile(r"^ (\d+) «([^»]*)»")


def reply(request, account):
    """The reply to one completion request of the service client, with the
    account's sharing state and view as the service sends them."""
    messages = ((request or {}).get("body") or {}).get("messages") or []
    results = results_of_this_question(messages)
    base = {
        "capture": bool(account.get("capture")),
        "consent_epoch": account.get("consent_epoch", 0),
        "account": account,
    }
    if not results:
        calls = [tool_call(name) for name in READS]
        return {**base, "text": "", "tool_calls": calls}
    return {**base, "text": answer(track_names(messages), results), "tool_calls": []}


def tool_call(name):
    return {
        "id": "call_" + uuid.uuid4().hex[:16],
        "type": "function",
        "function": {"name": name, "arguments": "{}"},
    }


def results_of_this_question(messages):
    """Tool name -> parsed result, for the tool messages after the last
    producer message (earlier questions' reads are not this answer's)."""
    last_user = max((i for i, m in enumerate(messages) if role(m) == "user"), default=-1)
    names = {}
    results = {}
    for message in messages[last_user + 1:]:
        if role(message) == "assistant":
            for call in message.get("tool_calls") or []:
                if isinstance(call, dict):
                    names[call.get("id")] = (call.get("function") or {}).get("name")
        elif role(message) == "tool":
            name = names.get(message.get("tool_call_id"))
            if name in READS:
                results[name] = parsed(message.get("content"))
    return results


def role(message):
    return message.get("role") if isinstance(message, dict) else None


def parsed(content):
    try:
        value = json.loads(content) if isinstance(content, str) else None
    except ValueError:
        value = None
    return value if isinstance(value, dict) else {"value": None, "missing_reason": "unreadable"}


def track_names(messages):
    """Track index -> name, from the set context that opens the last producer
    message: earlier questions come back in the history without theirs."""
    opening = next((m.get("content") for m in reversed(messages) if role(m) == "user"), None)
    names = {}
    for line in (opening if isinstance(opening, str) else "").split("\n"):
        match = TRACK_LINE.match(line)
        if match:
            names[int(match.group(1))] = match.group(2)
    return names


def listed(result, key):
    value = result.get("value") if isinstance(result, dict) else None
    items = value.get(key) if isinstance(value, dict) else None
    return [item for item in items or [] if isinstance(item, dict) and isinstance(item.get("track"), int)]


def cell(text):
    # A "|" would end the cell early; inside «» the page keeps it as it is.
    return str(text).replace("|", "\\|")


# A reason's codes, and names such as next_slot in its words.
UNDERSCORED = re.compile(r"[A-Za-z0-9]*_[A-Za-z0-9_]*")


def in_code(reason):
    """A missing reason with every word that holds an underscore in a code
    span: the code of each reason joined with "; " (reads that fall short on
    a busy machine add "no_reply_for_tracks: ..."), and names in the words."""
    return UNDERSCORED.sub(lambda word: "`%s`" % word.group(0), str(reason))


def answer(names, results):
    mixer = {t["track"]: t for t in listed(results.get("get_mixer"), "tracks")}
    clips = {t["track"]: t for t in listed(results.get("get_clips"), "tracks")}
    tracks = sorted(set(mixer) | set(clips))
    lines = ["Your tracks as the mixer and the Session View clips read them:", ""]
    if tracks:
        lines += ["| Track | Volume | Clips |", "|---|---|---|"]
        for index in tracks[:TABLE_ROWS]:
            name = "«%s»" % names[index] if index in names else "Track %d" % (index + 1)
            volume = cell(mixer[index].get("volume", "?")) if index in mixer else "not read"
            count = str(len(clips[index].get("clips") or [])) if index in clips else "not read"
            lines.append("| %s | %s | %s |" % (name, volume, count))
        total = sum(len(t.get("clips") or []) for t in clips.values())
        summary = "**%d tracks read, %d clips on them**" % (len(tracks), total)
        if len(tracks) > TABLE_ROWS:
            summary += "; the table shows the first %d" % TABLE_ROWS
        lines += ["", summary + "."]
    else:
        lines.append("The set gave no tracks to list.")
    # Tool names and reason codes go in code spans: an underscore pair in
    # plain text would show as italics.
    gaps = [
        "`%s`: %s" % (name, in_code(results[name]["missing_reason"]))
        for name in READS
        if isinstance(results.get(name), dict) and results[name].get("missing_reason")
    ]
    if gaps:
        lines += ["", "Not everything was read (%s)." % "; ".join(gaps)]
    lines += [
        "",
        "This answer comes from the stand-in's demo script, not from a language model: "
        "it gives this table whatever the question.",
        "",
        "```terms",
        TERM_LINE,
        "```",
    ]
    return "\n".join(lines)
