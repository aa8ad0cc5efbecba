"""Requests Kelvara never sends, senders that are not Kelvara, and values Live cannot give."""

import select
import socket
import unittest

from . import shapes
from .support import Harness, ManualClock, osc

TRACK_DATA = "/live/song/get/track_data"
VERSION = "/live/kelvara/get/version"


def make_unreadable(live_object, attribute):
    """Makes reading live_object.attribute raise, as a Live object that went away does."""

    def fail(self):
        raise RuntimeError("%s cannot be read" % attribute)

    broken = type("Unreadable" + type(live_object).__name__, (type(live_object),), {attribute: property(fail)})
    object.__setattr__(live_object, "__class__", broken)


class RefusedRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.harness = Harness()

    @classmethod
    def tearDownClass(cls):
        cls.harness.close()

    def test_requests_beyond_what_kelvara_sends_get_no_reply(self):
        every_field = ["track." + f for f in ("name", "mute", "solo", "volume", "panning", "volume_db",
                                               "output_meter_level", "has_midi_input")]
        cases = [
            ("a field named twice", TRACK_DATA, [0, 10, "track.name", "track.mute", "track.name"]),
            ("an unknown field", TRACK_DATA, [0, 10, "track.name", "track.colour"]),
            ("a field that is not a name", TRACK_DATA, [0, 10, "track.name", 3]),
            ("more fields than there are", TRACK_DATA, [0, 10] + every_field + ["name"]),
            ("more values than one read carries", TRACK_DATA, [0, 600] + every_field),
            ("arguments after the keys", "/live/kelvara/get/track_mixer", [1, 0]),
            ("more than a notes window takes", "/live/clip/get/notes_window", [1, 0, 1, 0, 128, 0.0, 4.0, 1]),
            ("arguments to a read without keys", VERSION, [1]),
            ("more bytes than any request", "/live/kelvara/get/device/identity", [1, "0" * 1600]),
        ]
        for name, address, args in cases:
            with self.subTest(name):
                self.assertIsNone(self.harness.ask(address, *args))
        # Kelvara's own largest reads are still answered.
        self.assertEqual(len(self.harness.ask(TRACK_DATA, 0, 597, "track.name", "track.mute", "track.solo").args),
                         3 * 597)
        self.assertEqual(len(self.harness.ask(TRACK_DATA, 0, 100, *every_field).args), 8 * 100)
        self.assertEqual(len(self.harness.ask("/live/track/get/mixer_data", 0, 600).args), 3 * 600)

    def test_a_crafted_request_of_7000_fields_leaves_the_tick_within_its_budget(self):
        # Time passes only while the connector reads Live, 10 us a value.
        clock = ManualClock()
        with Harness(clock=clock, tick_budget=0.05) as harness:
            live = harness.surface.live
            read_track_value = live.track_value

            def slow_read(track, field):
                clock.advance(0.00001)
                return read_track_value(track, field)

            live.track_value = slow_read
            crafted = osc.encode_message(TRACK_DATA, [0, 600] + ["name"] * 7000)
            self.assertGreater(len(crafted), 60000)
            harness.send_raw(crafted)
            started = clock()
            self.assertEqual(harness.ask(VERSION).args, [16])
            self.assertLessEqual(clock() - started, 0.05)


class ForeignSenders(unittest.TestCase):
    def test_a_request_from_another_port_is_dropped_unanswered(self):
        with Harness() as harness:
            intruder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(intruder.close)
            intruder.bind(("127.0.0.1", 0))
            intruder.sendto(osc.encode_message(TRACK_DATA, [0, 10, "track.name"]), harness.server)
            intruder.sendto(osc.encode_message(VERSION, []), harness.server)
            # Kelvara's next read is answered first: nothing was sent to Kelvara for the intruder.
            reply = harness.ask("/live/song/get/num_tracks")
            self.assertEqual((reply.address, reply.args), ("/live/song/get/num_tracks", [600]))
            ready, _, _ = select.select([intruder], [], [], 0.2)
            self.assertEqual(ready, [], "the intruder got a reply")


class UnreadableValues(unittest.TestCase):
    """A value Live cannot give fails its read (the key alone), never a made-up 0."""

    def test_unreadable_automation_states_and_device_kinds(self):
        with Harness() as harness:
            song = harness.song
            make_unreadable(song.tracks[1].devices[2].parameters[1], "automation_state")
            make_unreadable(song.tracks[3].mixer_device.volume, "automation_state")
            object.__setattr__(song.tracks[4].mixer_device.panning, "automation_state", 7)
            make_unreadable(song.tracks[1].devices[1], "type")
            cases = [
                ("/live/device/get/parameters/automation_state_range", [1, "2", 0, 3], [1, "2", 0, None]),
                ("/live/kelvara/get/track_mixer", [3], [3]),
                ("/live/kelvara/get/track_mixer", [4], [4]),
                ("/live/kelvara/get/device_chain", [1, 0, 256], [1, 0]),
            ]
            for address, args, expected in cases:
                with self.subTest(address=address, args=args):
                    reply = harness.ask(address, *args)
                    self.assertEqual(reply.args, expected)
                    self.assertNotEqual(shapes.check(address, args, reply.args), [])
            # What can still be read is answered as before.
            self.assertEqual(harness.ask("/live/device/get/parameters/automation_state_range", 1, "2", 2, 1).args,
                             [1, "2", 2, 2])


if __name__ == "__main__":
    unittest.main()
