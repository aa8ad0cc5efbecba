"""Nothing the connector does changes the set; unknown or hostile input is ignored."""

import ast
import os
import unittest

from . import reads
from .test_subscriptions import SUBSCRIPTIONS
from .support import PACKAGE, Harness, ManualClock, osc

# Addresses a remote control might send to change a set: none may be answered or obeyed.
EDITING_MESSAGES = [
    ("/live/song/set/tempo", [90.0]),
    ("/live/song/set/is_playing", [1]),
    ("/live/track/set/name", [0, "Renamed"]),
    ("/live/track/set/mute", [1, 1]),
    ("/live/clip/set/name", [1, 0, "x"]),
    ("/live/clip/fire", [1, 0]),
    ("/live/clip/add/notes", [1, 0, 60, 0.0, 1.0, 100, 0]),
    ("/live/clip/remove/notes", [1, 0]),
    ("/live/clip_slot/delete_clip", [1, 0]),
    ("/live/song/create_midi_track", [-1]),
    ("/live/song/delete_track", [0]),
    ("/live/device/set/parameter/value", [1, "2", 1, 0.0]),
    ("/live/view/set/selected_track", [3]),
    ("/live/song/stop_playing", []),
    ("/live/kelvara/set/version", [17]),
    ("/live/song/get", []),
    ("/live/song/get/tempo/extra", []),
]

# Calls the connector makes that look like edits but touch only its own socket.
SOCKET_CALLS = {"setsockopt", "setblocking"}
EDITING_PREFIXES = ("set_", "add_", "remove_", "delete_", "create_", "duplicate_", "move_", "fire", "stop",
                    "select_", "clear_", "insert_", "replace_", "apply_", "store_", "capture_", "jump_", "quantize")
LISTENER_CALLS = ("add_", "remove_")


class ReadOnly(unittest.TestCase):
    def test_answering_every_read_and_subscription_changes_nothing(self):
        with Harness() as harness:
            song = harness.song
            requests = reads.poll_reads(song) + reads.mixer_reads(song, range(12))
            for track in range(12):
                requests += reads.track_reads(song, track)
            requests += [("/live/clip/get/notes_window", [1, 0, 1, 0, 128, 0.0, 8.0]),
                         ("/live/arrangement_clip/get/notes_window", [6, 0, 2, 0, 128, 0.0, 8.0])]
            for start in range(0, len(requests), 150):
                self.assertEqual(len(harness.ask_many(requests[start:start + 150])), len(requests[start:start + 150]))
            for address in SUBSCRIPTIONS:
                harness.send(address)
            harness.pushed()
            harness.surface.disconnect()
            self.assertEqual(harness.world.mutations, [])

    def test_editing_addresses_are_ignored(self):
        with Harness() as harness:
            song = harness.song
            before = (song.tempo, song.tracks[0].name, song.tracks[1].mute, len(song.tracks))
            self.assertEqual(harness.ask_many(EDITING_MESSAGES), [])
            self.assertEqual((song.tempo, song.tracks[0].name, song.tracks[1].mute, len(song.tracks)), before)
            self.assertEqual(harness.world.mutations, [])

    def test_garbage_and_bundles_are_dropped_and_the_next_read_is_answered(self):
        with Harness() as harness:
            bundle = b"#bundle\x00" + b"\x00" * 8 + b"\x00\x00\x00\x10" + osc.encode_message("/live/song/get/tempo", [])
            for data in (b"", b"\xff" * 40, bundle, b"/live/song/get/tempo\x00\x00\x00\x00,i\x00\x00"):
                harness.send_raw(data)
            reply = harness.ask("/live/song/get/num_tracks")
            self.assertEqual(reply.args, [600])
            self.assertTrue(any("bundles are not used by the Remote Script" in line for line in harness.logs))

    def test_connector_source_assigns_no_live_property_and_calls_no_edit(self):
        problems = []
        for folder, _, files in os.walk(PACKAGE):
            for name in files:
                if not name.endswith(".py"):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as handle:
                    tree = ast.parse(handle.read(), path)
                for node in ast.walk(tree):
                    targets = []
                    if isinstance(node, ast.Assign):
                        targets = node.targets
                    elif isinstance(node, (ast.AugAssign, ast.AnnAssign)):
                        targets = [node.target]
                    for target in targets:
                        if isinstance(target, ast.Attribute) and not (
                            isinstance(target.value, ast.Name) and target.value.id == "self"
                        ):
                            problems.append("%s:%d assigns .%s" % (name, node.lineno, target.attr))
                    if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute):
                        called = node.func.attr
                        if called in SOCKET_CALLS:
                            continue
                        if called.startswith(EDITING_PREFIXES) and not (
                            called.startswith(LISTENER_CALLS) and called.endswith("_listener")
                        ):
                            problems.append("%s:%d calls .%s" % (name, node.lineno, called))
        self.assertEqual(problems, [])


class TickBudget(unittest.TestCase):
    def test_a_burst_larger_than_one_tick_is_answered_over_the_next_ticks(self):
        class SteppingClock(object):
            now = 0.0

            def __call__(self):
                self.now += 0.01
                return self.now

        with Harness(clock=SteppingClock(), tick_budget=0.05) as harness:
            for track in range(40):
                harness.send("/live/kelvara/get/track_mixer", track)
            harness.send("/live/kelvara/get/version")
            answered, per_tick = [], []
            while not answered or answered[-1] != "version":
                self.assertLess(len(per_tick), 100)
                harness.surface.tick()
                count = 0
                while True:
                    # Loopback delivery is done when the connector's send returns.
                    reply = harness.receive(timeout=0)
                    if reply is None:
                        break
                    answered.append("version" if reply.address.endswith("version") else reply.args[0])
                    count += 1
                per_tick.append(count)
            self.assertEqual(answered, list(range(40)) + ["version"])
            self.assertGreater(len(per_tick), 2, "one tick must not take the whole burst")

    def test_a_read_that_would_overrun_the_budget_waits_for_the_next_tick(self):
        clock = ManualClock(0.0)
        costs = {"/live/kelvara/get/cue_points": 0.045}
        with Harness(clock=clock, tick_budget=0.05) as harness:
            handle = harness.surface.replies.handle

            def costly(address, args):
                clock.advance(costs.get(address, 0.01))
                return handle(address, args)

            harness.surface.replies.handle = costly
            burst = [("/live/song/get/num_tracks", []), ("/live/kelvara/get/cue_points", []),
                     ("/live/song/get/num_scenes", [])]

            def ticks(count):
                answered = []
                for _ in range(count):
                    harness.surface.tick()
                    answered.append([reply.address.rsplit("/", 1)[1] for reply in iter(
                        lambda: harness.receive(timeout=0), None)])
                return answered

            for address, args in burst:
                harness.send(address, *args)
            # Its cost unknown, the costly read runs and ends the tick.
            self.assertEqual(ticks(2), [["num_tracks", "cue_points"], ["num_scenes"]])
            for address, args in burst:
                harness.send(address, *args)
            # Known to take 45 ms, it waits while 40 ms are left, then goes first
            # in the next tick, which it fills.
            self.assertEqual(ticks(3), [["num_tracks"], ["cue_points"], ["num_scenes"]])


if __name__ == "__main__":
    unittest.main()
