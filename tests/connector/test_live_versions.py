"""What differs between the Live versions the connector runs in (11.0 to 12.3),
on a small set opened in each: the set's identity, a Simpler's gain, clips
without a sample rate or a sample, and the notes of a Drum Rack's chains."""

import hashlib
import unittest

from . import shapes
from .support import MAX_DATAGRAM, Harness

SAMPLE = "/live/kelvara/get/sample"
SET_IDENTITY = "/live/kelvara/get/set_identity"
SAVED = "/Users/producer/Music/Night Drive/Night Drive.als"


def small_set(live_version, **song):
    simpler = {"name": "Hit", "class_name": "OriginalSimpler", "type": "instrument", "playback_mode": 1,
               "sample": {"file": "hit.wav", "gain": "-4.5 dB"}}
    return {
        "live_version": live_version,
        "song": song,
        "scenes": 2,
        "sample_files": {"hit.wav": {"rate": 48000, "channels": 1, "seconds": 1, "synth": "sine 110"}},
        "tracks": [
            {"name": "Kit", "kind": "midi", "devices": [
                {"name": "Kit", "class_name": "DrumGroupDevice", "type": "instrument", "drum": True,
                 "chains": [{"name": "Kick", "note": 36, "devices": [simpler]}, {"name": "Snare", "note": 38},
                            {"name": "Loose"}]}]},
            {"name": "Hit", "kind": "midi", "devices": [simpler]},
            {"name": "Audio", "kind": "audio", "clips": [
                {"name": "Hit", "looping": False, "end_marker": 1.0,
                 "sample": {"file": "hit.wav", "gain": "-3.0 dB"}},
                # A file whose length Live does not know: no sample behind the clip.
                {"name": "Offline", "looping": False, "end_marker": 1.0,
                 "sample": {"file": "offline.wav", "rate": 44100}}], "group": 3},
            {"name": "Band", "kind": "group"},
        ],
        # The Simpler inside the Drum Rack's first chain.
        "view": {"selected_track": 0, "selected_scene": 1, "selected_device": [0, 0, 0]},
    }


class LiveVersions(unittest.TestCase):
    def ask(self, harness, address, *args):
        reply = harness.ask(address, *args)
        self.assertIsNotNone(reply, "no reply to %s %r" % (address, args))
        self.assertLessEqual(reply.size, MAX_DATAGRAM)
        self.assertEqual(shapes.check(address, list(args), reply.args), [], reply.args)
        return reply.args

    def identities(self, description):
        """The set identity as two connectors, loaded one after the other, answer it."""
        answers = []
        for _ in range(2):
            with Harness(description) as harness:
                answers.append(self.ask(harness, SET_IDENTITY))
                self.assertEqual(harness.world.mutations, [])
        return answers

    def test_set_identity_where_live_gives_the_set_file_and_where_it_does_not(self):
        saved_id = hashlib.sha256(SAVED.encode("utf-8")).hexdigest()
        cases = [
            # Before 11.3.25 Live tells neither file nor name, saved or not: no
            # identity, the same each time, never a new unsaved set per load.
            ("11.0.0", {"file_path": SAVED, "name": "Night Drive"}, ["", "", ""]),
            ("11.3.20", {"file_path": SAVED, "name": "Night Drive"}, ["", "", ""]),
            ("11.3.20", {}, ["", "", ""]),
            ("11.3.25", {"file_path": SAVED, "name": "Night Drive"}, [saved_id, "Night Drive", SAVED]),
            ("12.3.5", {"file_path": SAVED, "name": "Night Drive"}, [saved_id, "Night Drive", SAVED]),
        ]
        for version, song, expected in cases:
            with self.subTest(version=version, song=song):
                self.assertEqual(self.identities(small_set(version, **song)), [expected, expected])

    def test_an_unsaved_set_is_one_set_while_its_connector_runs(self):
        with Harness(small_set("11.3.25", name="Untitled")) as harness:
            first = self.ask(harness, SET_IDENTITY)
            self.assertTrue(first[0].startswith("unsaved-"))
            self.assertEqual(first[1:], ["Untitled", ""])
            self.assertEqual(self.ask(harness, SET_IDENTITY), first)

    def test_a_simplers_gain_is_the_text_live_shows_in_every_version(self):
        for version in ("11.0.0", "11.3.20", "12.3.5"):
            with self.subTest(version=version), Harness(small_set(version)) as harness:
                self.assertEqual(self.ask(harness, SAMPLE, 1, 2, "0")[9], "-4.5 dB")
                self.assertEqual(self.ask(harness, SAMPLE, 0, 2, "0.0.0")[9], "-4.5 dB")
                # A clip's gain text is a property, read as such.
                self.assertEqual(self.ask(harness, SAMPLE, 2, 0, "0")[9], "-3.0 dB")

    def test_clip_files_without_a_sample_rate_or_a_known_length(self):
        # (version, slot, sample rate, frames, intervals played)
        cases = [
            ("12.3.5", "0", 48000, 48000, 1),
            # 11.0.0 has no Clip.sample_rate: the rest of the read stands.
            ("11.0.0", "0", None, 48000, 1),
            # Live answers -1 frames for a clip without a sample: no frame count.
            ("12.3.5", "1", 44100, None, 1),
        ]
        for version, slot, rate, frames, played in cases:
            with self.subTest(version=version, slot=slot), Harness(small_set(version)) as harness:
                reply = self.ask(harness, SAMPLE, 2, 0, slot)
                self.assertEqual(reply[3], "ok")
                self.assertEqual((reply[5], reply[6], reply[12]), (rate, frames, played))

    def test_look_ups_by_identity_find_their_objects_among_new_wrappers(self):
        with Harness(small_set("12.3.5")) as harness:
            cases = [
                ("/live/view/get/selected_track", [0]),
                ("/live/view/get/selected_scene", [1]),
                ("/live/view/get/selected_clip", [0, 1]),
                # A device inside a Rack is reported by the Rack on the track.
                ("/live/view/get/selected_device", [0, 0]),
            ]
            for address, expected in cases:
                self.assertEqual(self.ask(harness, address), expected, address)
            self.assertEqual(self.ask(harness, "/live/kelvara/get/track_mixer", 2)[6], 3)

    def test_drum_chain_notes_with_and_without_their_own_in_note(self):
        # Before 12.3 a chain's note comes from the pad that holds it; from 12.3
        # the chain tells it. A chain on no pad has none (-1) either way.
        for version in ("11.3.20", "12.2.7", "12.3.0"):
            with self.subTest(version=version), Harness(small_set(version)) as harness:
                chains = shapes.rack_chains(self.ask(harness, "/live/kelvara/get/rack/chains_range", 0, "0", 0, 0, 32))
                self.assertEqual([(c["name"], c["note"]) for c in chains], [("Kick", 36), ("Snare", 38), ("Loose", -1)])


if __name__ == "__main__":
    unittest.main()
