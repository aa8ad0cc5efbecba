"""Every member of Live's API the connector touches is one Live documents, in the
versions it runs in, and used as the kind it is (a method called, a property read).

Two checks: the connector answers every read Kelvara sends, in several Live
versions, against the fake set with each wrapper recording the members read and
called; and its Live layer's source names no member the list lacks, so a new
use is caught even where no read reaches it.
"""

import ast
import os
import unittest

from . import reads
from .live_members import METHOD, PROPERTY, all_names, documented
from .support import PACKAGE, Harness, fixture_description
from .test_live_versions import small_set
from .test_subscriptions import SUBSCRIPTIONS
from fake_live import parse_version

from Kelvara.kelvara.live_api import LISTENED

VERSIONS = ("11.0.0", "11.3.20", "11.3.25", "12.2.7", "12.3.5")

# Names the Live layer uses on plain Python values and modules, never on Live's objects.
PYTHON_NAMES = {"append", "encode", "endswith", "floor", "hex", "hexdigest", "isfinite", "lower", "replace",
                "rsplit", "sha256", "uuid4", "get", "items"}
MODULES = {"math", "hashlib", "os", "uuid"}


def exercise(harness):
    """Every read and subscription Kelvara sends, a change pushed, and the unload."""
    song = harness.song
    tracks = range(min(len(song.tracks), 13))
    requests = reads.poll_reads(song) + reads.mixer_reads(song, tracks)
    for track in tracks:
        requests += reads.track_reads(song, track)
        for slot, clip_slot in enumerate(song.tracks[track].clip_slots):
            if clip_slot.has_clip and clip_slot.clip.is_midi_clip:
                requests.append(("/live/clip/get/notes_window", [track, slot, 1, 0, 128, 0.0, 8.0]))
    for start in range(0, len(requests), 150):
        harness.ask_many(requests[start:start + 150])
    for address in SUBSCRIPTIONS:
        harness.send(address)
    harness.pushed()
    harness.world.change(song, "tempo", 91.0)
    harness.pushed()
    harness.surface.disconnect()


class LiveMembers(unittest.TestCase):
    def test_members_touched_while_answering_are_documented_in_each_version(self):
        # The shared fixture holds every kind of object in the newest and the
        # oldest Live; the small set tells the versions apart.
        sets = [("fixture", fixture_description())]
        oldest = fixture_description()
        oldest["live_version"] = VERSIONS[0]
        sets.append(("fixture", oldest))
        for version in VERSIONS:
            sets.append(("small", small_set(version, file_path="/Users/p/Song.als", name="Song")))
        for label, description in sets:
            version = parse_version(description.get("live_version") or "12.3.5")
            with self.subTest(set=label, version=version), Harness(description) as harness:
                exercise(harness)
                world = harness.world
                problems = []
                for (class_name, member), held in sorted(world.members_read.items()):
                    entry = documented(class_name, member, version)
                    if entry is None:
                        problems.append("%s.%s is not documented in %s" % (class_name, member, version))
                    elif entry[0] != held:
                        problems.append("%s.%s is a %s, the fake holds a %s" % (class_name, member, entry[0], held))
                    elif entry[0] == METHOD and (class_name, member) not in world.members_called:
                        problems.append("%s.%s is a method the connector reads without calling" % (class_name, member))
                for name in sorted(set(world.unknown_reads)):
                    # Only a documented member that this version still lacks may be tried.
                    class_name, member = name.rsplit(".", 1)
                    if documented(class_name, member) is None or documented(class_name, member, version):
                        problems.append("%s tried, which this Live does not have" % name)
                self.assertEqual(problems, [])
                self.assertEqual(world.mutations, [])

    def test_the_live_layer_names_only_documented_members(self):
        path = os.path.join(PACKAGE, "kelvara", "live_api.py")
        with open(path, encoding="utf-8") as handle:
            tree = ast.parse(handle.read(), path)
        known = all_names() | PYTHON_NAMES
        named = set()
        for node in ast.walk(tree):
            if isinstance(node, ast.Attribute):
                owner = node.value
                if isinstance(owner, ast.Name) and (owner.id == "self" or owner.id in MODULES):
                    continue
                named.add((node.attr, node.lineno))
            elif isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id in (
                    "getattr", "_read", "_call") and len(node.args) > 1:
                literal = node.args[1]
                if isinstance(literal, ast.Constant) and isinstance(literal.value, str):
                    named.add((literal.value, node.lineno))
        self.assertEqual(sorted("%s (line %d)" % (name, line) for name, line in named if name not in known), [])
        # Listeners are named by joining texts: each listened property must be listenable.
        for owner, prop in LISTENED.values():
            class_name = "Song" if owner == "song" else "Song.View"
            for method in ("add_%s_listener", "remove_%s_listener", "%s_has_listener"):
                self.assertEqual(documented(class_name, method % prop, (11, 0, 0)), (METHOD, (11, 0, 0)))
            self.assertEqual(documented(class_name, prop, (11, 0, 0)), (PROPERTY, (11, 0, 0)))


if __name__ == "__main__":
    unittest.main()
