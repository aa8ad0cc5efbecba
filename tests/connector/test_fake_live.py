"""The fake Live set's test hooks, and the runner as the native tests spawn it."""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from .support import MAX_DATAGRAM, RUNNER, FIXTURE, Harness, ManualClock, osc

import hooks as hook_module
from fake_live import CInstance
from set_loader import build_set

from .test_live_versions import small_set

TRACK_MIXER = "/live/kelvara/get/track_mixer"


class HookedHarness(Harness):
    def __init__(self, hook_config):
        self.hook_clock = ManualClock()
        self.hook_box = []
        Harness.__init__(self, reply_hook=lambda *a: self.hook_box[0].on_reply(*a))
        self.hooks = hook_module.Hooks(hook_config, self.song, self.world, self.hook_clock, self.surface.live.invalidate,
                                       osc.encode_message)
        self.hook_box.append(self.hooks)

    def release_delayed(self):
        self.hooks.send_due(self.surface.endpoint.send)


class ReplyHooks(unittest.TestCase):
    def test_drop_skips_and_times(self):
        hook_config = {"replies": [{"address": TRACK_MIXER, "match": [3], "action": "drop", "skip": 1, "times": 2}]}
        with HookedHarness(hook_config) as harness:
            answered = [harness.ask(TRACK_MIXER, 3) is not None for _ in range(4)]
            self.assertEqual(answered, [True, False, False, True])
            self.assertIsNotNone(harness.ask(TRACK_MIXER, 2))

    def test_delay_holds_the_reply_until_its_time(self):
        hook_config = {"replies": [{"address": TRACK_MIXER, "match": [1], "action": "delay", "delay_ms": 2500}]}
        with HookedHarness(hook_config) as harness:
            self.assertIsNone(harness.ask(TRACK_MIXER, 1))
            harness.hook_clock.advance(2.4)
            harness.release_delayed()
            self.assertEqual(harness.receive(timeout=0), None)
            harness.hook_clock.advance(0.2)
            harness.release_delayed()
            late = harness.receive(timeout=0)
            self.assertEqual((late.address, late.args[0]), (TRACK_MIXER, 1))

    def test_oversize_sends_more_than_kelvara_reads(self):
        hook_config = {"replies": [{"address": "/live/kelvara/get/version", "action": "oversize"}]}
        with HookedHarness(hook_config) as harness:
            harness.send("/live/kelvara/get/version")
            harness.surface.tick()
            ready, _, _ = select.select([harness.client], [], [], 2)
            data = harness.client.recv(65536)
            self.assertGreater(len(data), MAX_DATAGRAM)
            self.assertEqual(osc.decode_message(data)[1][0], 16)
            with self.assertRaises(osc.OscError):
                osc.decode_message(data[:MAX_DATAGRAM])

    def test_a_change_after_the_nth_read_shows_in_the_next_read(self):
        hook_config = {"changes": [{"address": "/live/kelvara/get/session/clips", "match": [1], "after": 2,
                             "ops": [{"op": "set", "target": "tracks/1/clip_slots/0/clip/name", "value": "Renamed"},
                                     {"op": "set", "target": "tracks/0/name", "value": "Beats"}]}]}
        with HookedHarness(hook_config) as harness:
            first = harness.ask("/live/kelvara/get/session/fingerprint", 1).args
            page = harness.ask("/live/kelvara/get/session/clips", 1, 0, 16).args
            self.assertEqual(page[3], "Long Run \U0001f3b9")
            # The change lands right after the second page in the same burst.
            replies = harness.ask_many([
                ("/live/kelvara/get/session/clips", [1, 0, 16]),
                ("/live/kelvara/get/session/fingerprint", [1]),
                ("/live/song/get/track_data", [0, 1, "track.name", "track.mute", "track.solo"]),
            ])
            self.assertEqual(replies[0].args[3], "Long Run \U0001f3b9")
            self.assertNotEqual(replies[1].args, first)
            self.assertEqual(replies[2].args[0], "Beats")
            self.assertEqual(harness.world.mutations, [])


class LiveWrappers(unittest.TestCase):
    """The set as Live hands it out: new wrappers, equal only by ==, and each version's members."""

    def live(self, version=None, **song):
        raw, world = build_set(small_set(version, **song))
        raw.view.selected_track = raw.tracks[1]
        return CInstance(raw).song(), world

    def test_every_access_gives_a_new_wrapper_equal_to_the_others(self):
        song, _ = self.live()
        first, again = song.tracks[1], song.tracks[1]
        self.assertIsNot(first, again)
        self.assertEqual(first, again)
        self.assertEqual(song.view.selected_track, first)
        self.assertNotEqual(song.tracks[0], first)
        self.assertNotEqual(first, object())
        with self.assertRaises(TypeError):
            {first: 1}
        rack = song.tracks[0].devices[0]
        self.assertEqual(rack.chains[0].devices[0].canonical_parent.canonical_parent, rack)
        self.assertEqual(rack.drum_pads[36].chains[0], rack.chains[0])

    def test_members_as_each_version_has_them(self):
        old, old_world = self.live("11.0.0", file_path="/a.als", name="a")
        new, _ = self.live("12.3.5", file_path="/a.als", name="a")
        for missing in ("file_path", "name"):
            self.assertFalse(hasattr(old, missing))
        self.assertEqual((new.file_path, new.name), ("/a.als", "a"))
        self.assertFalse(hasattr(old.tracks[2].clip_slots[0].clip, "sample_rate"))
        self.assertEqual(new.tracks[2].clip_slots[0].clip.sample_rate, 48000)
        self.assertIn("Song.file_path", old_world.unknown_reads)
        self.assertFalse(hasattr(old.tracks[0].devices[0].chains[0], "in_note"))
        self.assertEqual([c.in_note for c in new.tracks[0].devices[0].chains], [36, 38, -1])
        simpler = new.tracks[1].devices[0]
        self.assertEqual(simpler.sample.gain_display_string(), "-4.5 dB")
        self.assertFalse(hasattr(new.tracks[0].devices[0], "sample"))
        self.assertFalse(hasattr(simpler, "chains"))
        self.assertEqual(new.tracks[2].clip_slots[1].clip.sample_length, -1)


class Runner(unittest.TestCase):
    """The runner process; waits below are bounds on failure, not measured times."""

    def start(self, *extra, stdin=subprocess.DEVNULL):
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.bind(("127.0.0.1", 0))
        self.addCleanup(self.client.close)
        folder = tempfile.mkdtemp()
        port_file = os.path.join(folder, "port")
        process = subprocess.Popen(
            [sys.executable, RUNNER, "--set", FIXTURE, "--port", "0", "--port-file", port_file,
             "--reply-port", str(self.client.getsockname()[1])] + list(extra),
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stderr.close)
        ready, _, _ = select.select([process.stdout], [], [], 60)
        self.assertTrue(ready, "runner never became ready")
        self.assertEqual(process.stdout.readline(), b"ready\n")
        with open(port_file) as handle:
            self.server = ("127.0.0.1", int(handle.read()))
        return process

    def ask(self, address, *args):
        self.client.sendto(osc.encode_message(address, list(args)), self.server)
        ready, _, _ = select.select([self.client], [], [], 30)
        self.assertTrue(ready, "no reply to %s" % address)
        return osc.decode_message(self.client.recv(65536))

    def test_runner_answers_and_stops_cleanly_on_sigterm(self):
        process = self.start("--drop", "/live/kelvara/get/cue_points")
        self.assertEqual(self.ask("/live/kelvara/get/version"), ("/live/kelvara/get/version", [16]))
        self.assertEqual(self.ask("/live/song/get/num_tracks")[1], [600])
        # The dropped read gets nothing; the next read's reply comes first.
        self.client.sendto(osc.encode_message("/live/kelvara/get/cue_points", []), self.server)
        self.assertEqual(self.ask("/live/return/get/num_returns"), ("/live/return/get/num_returns", [2]))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)

    def test_runner_stops_when_its_stdin_closes(self):
        process = self.start("--live-version", "11.3.20", stdin=subprocess.PIPE)
        self.assertEqual(self.ask("/live/kelvara/get/version")[1], [16])
        self.assertEqual(self.ask("/live/kelvara/get/set_identity")[1], ["", "", ""])
        process.stdin.close()
        self.assertEqual(process.wait(timeout=30), 0)

    def test_runner_reports_a_port_it_cannot_bind(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken.bind(("127.0.0.1", 0))
        self.addCleanup(taken.close)
        result = subprocess.run(
            [sys.executable, RUNNER, "--set", FIXTURE, "--port", str(taken.getsockname()[1])],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
        )
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"cannot bind", result.stderr)


if __name__ == "__main__":
    unittest.main()
