"""The sample reads: which part of which file a clip or a Simpler plays, and the
file frames of a warped clip's beats (fixture tracks 10 "Loops", 11 "Sampler")."""

import select
import socket
import unittest

from . import shapes
from .cases import FixtureCase
from .support import Harness, osc
from .test_hostile_requests import make_unreadable
from Kelvara.kelvara import surface

SAMPLE = "/live/kelvara/get/sample"
FRAMES = "/live/kelvara/get/sample/frames"


class SampleReads(FixtureCase):
    def intervals(self, reply):
        count = reply[12]
        return [tuple(reply[13 + 4 * i:17 + 4 * i]) for i in range(count)]

    def test_played_intervals_and_settings(self):
        # (target, intervals as (start, end) positions and (start, end) frames, the settings after them)
        cases = [
            # Warped at 120 BPM (22,050 frames a beat), loop 4-12, start marker 6:
            # beats 6-12 once, then the loop.
            ((10, 0, "0"), [(6, 12, 132300, 264600), (4, 12, 88200, 264600)], [True, False, 6, 4, 12, None, None, 124]),
            # Unwarped: positions are seconds.
            ((10, 0, "1"), [(1.5, 6, 66150, 264600)], [False, False, 1.5, 0, 6, None, None, 124]),
            # An arrangement clip tells where it sits in the song.
            ((10, 1, "0"), [(2, 10, 44100, 220500)], [False, False, 2, 0, 10, 32, 40, 124]),
            # Simplers: one-shot; classic with its loop held over the last quarter; slices.
            ((11, 2, "0"), [(4800, 96000, 4800, 96000)], [1, 0, None, None]),
            ((11, 2, "1"), [(0, 264600, 0, 264600)], [0, 0, 198450, 264600]),
            ((11, 2, "2"), [(0, 352800, 0, 352800)], [2, 4, None, None]),
            # No sample rate: no frames, so nothing plays that could be measured.
            ((10, 0, "4"), [], [False, False, 0, 0, 4, None, None, 124]),
        ]
        for target, intervals, settings in cases:
            with self.subTest(target=target):
                reply = self.ask(SAMPLE, *target)
                self.assertEqual(reply[3], "ok")
                self.assertEqual(self.intervals(reply), intervals)
                self.assertEqual(reply[13 + 4 * len(intervals):], settings)
        one_shot = self.ask(SAMPLE, 11, 2, "0")
        self.assertTrue(one_shot[4].endswith("/one_shot.wav"))
        self.assertEqual(one_shot[5:12], [48000, 120000, False, 4, "0.0 dB", -12, 5])
        self.assertEqual(self.ask(SAMPLE, 10, 0, "0")[7:12], [True, 4, "-3.0 dB", 2, -10])

    def test_targets_without_a_readable_sample_say_why(self):
        cases = [
            ((10, 0, "3"), "empty_slot"),
            ((10, 0, "8"), "no_such_target"),
            ((10, 1, "5"), "no_such_target"),
            ((1, 0, "0"), "not_audio_clip"),
            ((11, 2, "3"), "no_sample"),
            ((11, 2, "4"), "sampler_not_readable"),
            ((11, 2, "5"), "multisample_not_readable"),
            ((11, 2, "6"), "not_a_simpler"),
            ((11, 2, "9"), "no_such_target"),
            ((11, 2, "6.0.0"), "no_such_target"),
            ((11, 2, ".".join(["0"] * 11)), "path_too_long"),
            ((700, 0, "0"), "no_such_target"),
        ]
        for target, word in cases:
            with self.subTest(target=target):
                self.assertEqual(self.ask(SAMPLE, *target), list(target) + [word])

    def test_frames_of_a_warped_clips_beats(self):
        self.assertEqual(self.ask(FRAMES, 10, 0, "0", "4,6,8.5,12"),
                         [10, 0, "0", "4,6,8.5,12", "ok", 352800, 4, 88200, 132300, 187425, 264600])
        largest = ",".join("%.6f" % (1000000 + i / 3.0) for i in range(65))
        reply = self.ask(FRAMES, 10, 0, "0", largest)
        self.assertEqual(reply[6], 65)
        cases = [
            ((10, 0, "1", "0,1"), "not_warped"),
            ((10, 0, "3", "0,1"), "empty_slot"),
            ((1, 0, "0", "0,1"), "not_audio_clip"),
            ((11, 2, "0", "0,1"), "no_such_target"),
            ((10, 0, "0", ",".join(["1"] * 66)), "bad_beats"),
            ((10, 0, "0", "0,nan"), "bad_beats"),
            ((10, 0, "0", "0, 1"), "bad_beats"),
            ((10, 0, "0", ""), "bad_beats"),
        ]
        for request, word in cases:
            with self.subTest(request=request):
                self.assertEqual(self.ask(FRAMES, *request), list(request) + [word])

    def test_requests_kelvara_never_sends(self):
        from Kelvara.kelvara.osc import Double

        # Out of form: only the key comes back, so Kelvara fails the read at once.
        for address, args in [
            (SAMPLE, [10, 3, "0"]),
            (SAMPLE, [Double(10.0), 0, "0"]),
            (SAMPLE, [10, 0, "-1"]),
            (SAMPLE, [11, 2, "0.0"]),
            (FRAMES, [10, 0, "0", 4]),
        ]:
            with self.subTest(args=args):
                reply = self.harness.ask(address, *args)
                self.assertEqual(reply.args, args[:shapes.KEY_COUNTS[address]])
                self.assertNotEqual(shapes.check(address, args, reply.args), [])
        # Unanswered: more arguments than the read takes, more bytes than any request.
        self.assertIsNone(self.harness.ask(SAMPLE, 10, 0, "0", 1))
        self.assertIsNone(self.harness.ask(FRAMES, 10, 0, "0", "1,2", 1))
        self.assertIsNone(self.harness.ask(FRAMES, 10, 0, "0", "1," * (surface.MAX_REQUEST_BYTES // 2)))

    def test_clips_whose_frames_live_cannot_convert(self):
        with Harness() as harness:
            slots = harness.song.tracks[10].clip_slots
            # An unwarped clip falls back on its sample rate; a warped one has no frames.
            make_unreadable(slots[1].clip, "seconds_to_sample_time")
            make_unreadable(slots[0].clip, "beat_to_sample_time")
            unwarped = harness.ask(SAMPLE, 10, 0, "1").args
            self.assertEqual(unwarped[12:17], [1, 1.5, 6, 66150, 264600])
            warped = harness.ask(SAMPLE, 10, 0, "0").args
            self.assertEqual(warped[12], 0)
            self.assertEqual(shapes.check(SAMPLE, [10, 0, "0"], warped), [])
            self.assertEqual(harness.ask(FRAMES, 10, 0, "0", "4,6").args[5:], [352800, 2, None, None])

    def test_a_read_from_another_port_is_dropped_unanswered(self):
        intruder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(intruder.close)
        intruder.bind(("127.0.0.1", 0))
        intruder.sendto(osc.encode_message(SAMPLE, [10, 0, "0"]), self.harness.server)
        intruder.sendto(osc.encode_message(FRAMES, [10, 0, "0", "4,6"]), self.harness.server)
        self.assertEqual(self.ask(SAMPLE, 10, 0, "3"), [10, 0, "3", "empty_slot"])
        ready, _, _ = select.select([intruder], [], [], 0.2)
        self.assertEqual(ready, [], "the intruder got a reply")

    def test_reads_change_nothing(self):
        for target in [(10, 0, "0"), (10, 1, "0"), (11, 2, "0"), (11, 2, "1"), (11, 2, "5")]:
            self.ask(SAMPLE, *target)
        self.ask(FRAMES, 10, 0, "0", "4,6")
        self.assertEqual(self.harness.world.mutations, [])


if __name__ == "__main__":
    unittest.main()
