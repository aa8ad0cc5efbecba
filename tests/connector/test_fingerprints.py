"""Fingerprints and content hashes change with every edit their reader must notice."""

import unittest

from .support import Harness

from hooks import apply_op

SESSION = ("/live/kelvara/get/session/fingerprint", (1,))
CLIP = ("/live/clip/get/num_notes", (1, 2))
TIMELINE = ("/live/kelvara/get/arrangement/fingerprint", (6,))
TIMELINE_CLIP = ("/live/arrangement_clip/get/num_notes", (6, 0))
CHAIN = ("/live/kelvara/get/device_chain/fingerprint", (1,))
RACK = ("/live/kelvara/get/rack/fingerprint", (0, "0"))
DEEP_RACK = ("/live/kelvara/get/rack/fingerprint", (2, "0"))
DEVICE = ("/live/kelvara/get/device/identity", (1, "2"))

# (what is edited, the edit, the reads whose value must change)
EDITS = [
    ("clip renamed", {"op": "set", "target": "tracks/1/clip_slots/2/clip/name", "value": "Other"}, {SESSION}),
    ("slot emptied", {"op": "set", "target": "tracks/1/clip_slots/3/clip", "value": None}, {SESSION}),
    ("note added", {"op": "add_note", "clip": "tracks/1/clip_slots/2/clip", "note": [72, 1.0, 0.5, 90]}, {CLIP}),
    ("note velocity", {"op": "set", "target": "tracks/1/clip_slots/2/clip/_notes/0/velocity", "value": 12.0}, {CLIP}),
    ("notes cleared", {"op": "clear_notes", "clip": "tracks/1/clip_slots/2/clip"}, {CLIP}),
    ("loop end moved", {"op": "set", "target": "tracks/1/clip_slots/2/clip/loop_end", "value": 7.5}, {CLIP}),
    ("start marker moved", {"op": "set", "target": "tracks/1/clip_slots/2/clip/start_marker", "value": 3.0}, {CLIP}),
    ("timeline clip moved", {"op": "set", "target": "tracks/6/arrangement_clips/1/start_time", "value": 41.0}, {TIMELINE}),
    ("timeline clip muted", {"op": "set", "target": "tracks/6/arrangement_clips/0/muted", "value": True}, {TIMELINE}),
    ("timeline clip added", {"op": "insert", "target": "tracks/6/arrangement_clips/4",
                             "item": {"name": "New", "start_time": 80.0, "end_marker": 4.0}}, {TIMELINE}),
    ("timeline note added", {"op": "add_note", "clip": "tracks/6/arrangement_clips/0", "note": [40, 0.0, 1.0]}, {TIMELINE_CLIP}),
    ("device switched on", {"op": "set", "target": "tracks/1/devices/1/parameters/0/value", "value": 1.0}, {CHAIN}),
    ("device renamed", {"op": "set", "target": "tracks/1/devices/2/name", "value": "Sub"}, {CHAIN, DEVICE}),
    ("device removed", {"op": "remove", "target": "tracks/1/devices/0"}, {CHAIN, DEVICE}),
    ("device inserted", {"op": "insert", "target": "tracks/1/devices/4", "item": {"name": "Utility"}}, {CHAIN}),
    ("drum chain muted", {"op": "set", "target": "tracks/0/devices/0/chains/0/mute", "value": True}, {RACK}),
    ("drum chain renamed", {"op": "set", "target": "tracks/0/devices/0/chains/5/name", "value": "Clap"}, {RACK}),
    ("sample swapped", {"op": "set", "target": "tracks/0/devices/0/chains/0/devices/0/sample/file_path",
                        "value": "/x/kick 02.wav"}, {RACK}),
    ("nested device off", {"op": "set", "target": "tracks/2/devices/0/chains/0/devices/0/parameters/0/value",
                           "value": 0.0}, {DEEP_RACK}),
    ("parameter value", {"op": "set", "target": "tracks/1/devices/2/parameters/1/value", "value": 0.1}, set()),
    ("track renamed", {"op": "set", "target": "tracks/1/name", "value": "Bass 2"}, set()),
]

WATCHED = [SESSION, CLIP, TIMELINE, TIMELINE_CLIP, CHAIN, RACK, DEEP_RACK, DEVICE]


class Fingerprints(unittest.TestCase):
    def read_all(self, harness):
        return dict((read, harness.ask(read[0], *read[1]).args) for read in WATCHED)

    def test_each_edit_changes_exactly_the_fingerprints_that_cover_it(self):
        for label, op, changed in EDITS:
            with self.subTest(label), Harness() as harness:
                before = self.read_all(harness)
                self.assertEqual(self.read_all(harness), before, "reading twice changes nothing")
                apply_op(harness.song, harness.world, op)
                after = self.read_all(harness)
                moved = set(read for read in WATCHED if after[read] != before[read])
                self.assertEqual(moved, changed)
                self.assertEqual(harness.world.mutations, [])


if __name__ == "__main__":
    unittest.main()
