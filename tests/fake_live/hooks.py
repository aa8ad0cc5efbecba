"""Test hooks: misbehaving replies and changes to the set in the middle of a read.

Hooks JSON (every key optional):

  {
    "replies": [
      {"address": "/live/kelvara/get/track_mixer",  exact reply address
       "match": [3],                  optional: the request's leading arguments
       "action": "drop" | "delay" | "oversize",
       "delay_ms": 2500,              for "delay"
       "skip": 0,                     let this many matching replies through first
       "times": 1}                    act on this many replies, then stop (absent: always)
    ],
    "changes": [
      {"address": "/live/kelvara/get/session/clips",
       "match": [1],                  optional, as above
       "after": 1,                    apply once, right after the n-th matching read
       "ops": [op, ...]}
    ]
  }

"oversize" sends the reply padded with a blob to 10,240 bytes, more than
Kelvara reads from one datagram. A dropped or delayed reply still counts as a
read for "changes".

Ops change the set as if the producer edited it. A target is a path of
attribute names and list indices from the song, joined by "/":
  {"op": "set", "target": "tracks/0/name", "value": "Renamed"}
      sets any property (fires its listeners): names, mute, tempo, loop_end,
      "tracks/0/clip_slots/1/clip" to null empties a slot, ...
  {"op": "add_note", "clip": "tracks/1/clip_slots/0/clip", "note": [60, 1.0, 0.5, 100]}
  {"op": "clear_notes", "clip": "..."}
  {"op": "remove", "target": "tracks/8/devices/0"}       removes a list item
  {"op": "insert", "target": "tracks/8/devices/0", "item": {...}}
      inserts a device, track, arrangement clip (set description format) or
      cue point ({"name", "time"}) before that index
"""

import heapq
import itertools
import json
import os

import set_loader
from fake_live import CuePoint, MidiNote

OVERSIZE_BYTES = 10240


def parse_hooks(text):
    """A hooks description from inline JSON or from a file path."""
    if text is None:
        return {}
    text = text.strip()
    if text.startswith("{"):
        return json.loads(text)
    with open(os.path.expanduser(text), encoding="utf-8") as handle:
        return json.load(handle)


def _matches(rule, address, args):
    if rule.get("address") != address:
        return False
    wanted = rule.get("match")
    if wanted is None:
        return True
    if len(args) < len(wanted):
        return False
    return all(type(a) is type(w) and a == w or (isinstance(w, float) and a == w) for a, w in zip(args, wanted))


def _resolve(song, path):
    """(parent object or list, last segment) for a path such as "tracks/0/name"."""
    parts = [p for p in path.split("/") if p]
    current = song
    for part in parts[:-1]:
        current = current[int(part)] if part.isdigit() else object.__getattribute__(current, part)
    return current, parts[-1]


class Hooks(object):
    def __init__(self, item, song, world, clock, on_change=None, encode=None):
        self.song = song
        self.world = world
        self.clock = clock
        self.on_change = on_change or (lambda: None)
        self.encode = encode
        self.reply_rules = [dict(r, _seen=0, _acted=0) for r in item.get("replies", [])]
        self.change_rules = [dict(r, _seen=0) for r in item.get("changes", [])]
        self._delayed = []
        self._order = itertools.count()

    # -- replies ---------------------------------------------------------------

    def on_reply(self, request, address, args, data, send):
        """The connector's reply hook: sends, holds back or spoils one reply."""
        if request is None:
            send(data)
            return
        request_address, request_args = request
        action = self._reply_action(request_address, request_args)
        if action is None:
            send(data)
        elif action["action"] == "delay":
            due = self.clock() + action.get("delay_ms", 0) / 1000.0
            heapq.heappush(self._delayed, (due, next(self._order), data))
        elif action["action"] == "oversize":
            send(self._oversized(address, args, len(data)))
        # "drop": nothing goes out
        self._count_read(request_address, request_args)

    def _reply_action(self, address, args):
        for rule in self.reply_rules:
            if not _matches(rule, address, args):
                continue
            rule["_seen"] += 1
            if rule["_seen"] <= rule.get("skip", 0):
                continue
            if "times" in rule and rule["_acted"] >= rule["times"]:
                continue
            rule["_acted"] += 1
            return rule
        return None

    def _oversized(self, address, args, size):
        padding = max(OVERSIZE_BYTES - size - 8, 0)
        return self.encode(address, list(args) + [b"\x00" * padding])

    def send_due(self, send):
        """Sends the delayed replies whose time has come."""
        now = self.clock()
        while self._delayed and self._delayed[0][0] <= now:
            _, _, data = heapq.heappop(self._delayed)
            send(data)

    # -- changes ---------------------------------------------------------------

    def _count_read(self, address, args):
        for rule in self.change_rules:
            if not _matches(rule, address, args):
                continue
            rule["_seen"] += 1
            if rule["_seen"] == rule.get("after", 1):
                for op in rule.get("ops", []):
                    apply_op(self.song, self.world, op)
                self.on_change()


def apply_op(song, world, op):
    """Changes the fake set the way a producer's edit would."""
    building, world.building = world.building, True
    try:
        _apply(song, world, op)
    finally:
        world.building = building


def _apply(song, world, op):
    kind = op["op"]
    if kind == "set":
        parent, name = _resolve(song, op["target"])
        if name.isdigit():
            parent[int(name)] = op["value"]
        else:
            world.change(parent, name, op["value"])
        return
    if kind in ("add_note", "clear_notes"):
        parent, name = _resolve(song, op["clip"])
        clip = parent[int(name)] if name.isdigit() else object.__getattribute__(parent, name)
        if kind == "clear_notes":
            clip._notes = []
        else:
            raw = op["note"]
            clip._notes.append(
                MidiNote(
                    world,
                    raw[0],
                    float(raw[1]),
                    float(raw[2]),
                    float(raw[3]) if len(raw) > 3 else 100.0,
                    bool(raw[4]) if len(raw) > 4 else False,
                    float(raw[5]) if len(raw) > 5 else 1.0,
                    len(clip._notes),
                )
            )
        return
    parent, index = _resolve(song, op["target"])
    index = int(index)
    if kind == "remove":
        del parent[index]
        return
    if kind == "insert":
        parent.insert(index, _build_item(song, world, op["target"], op["item"]))
        return
    raise ValueError("unknown hook op %r" % kind)


def _build_item(song, world, target, item):
    owner, list_name = _resolve(song, target.rsplit("/", 1)[0])
    if list_name == "tracks":
        return set_loader._track(world, set_loader.NO_MEDIA, item, len(song.scenes), len(song.return_tracks))
    if list_name == "cue_points":
        return CuePoint(world, item["name"], float(item["time"]))
    if list_name == "devices":
        return set_loader._device(world, set_loader.NO_MEDIA, item, owner)
    if list_name == "arrangement_clips":
        return set_loader._clip(world, set_loader.NO_MEDIA, item, True, arrangement=True)
    raise ValueError("cannot insert into %s" % list_name)
