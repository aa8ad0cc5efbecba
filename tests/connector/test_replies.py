"""Replies to every read Kelvara sends: shapes, echoes, values and the datagram bound."""

import struct
import unittest

from . import reads, shapes
from .cases import FixtureCase
from .support import MAX_DATAGRAM, Harness


def f32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


class FixtureReads(FixtureCase):
    """One connector over the shared fixture set for the whole class."""

    def test_every_read_of_the_fixture_is_answered_in_its_shape(self):
        song = self.song
        requests = reads.poll_reads(song) + reads.mixer_reads(song, range(len(song.tracks)))
        for track in list(range(12)) + [100, 599]:
            requests += reads.track_reads(song, track)
        for start in range(0, len(requests), 150):
            batch = requests[start:start + 150]
            replies = self.harness.ask_many(batch)
            self.assertEqual([r.address for r in replies], [a for a, _ in batch])
            for (address, args), reply in zip(batch, replies):
                self.assertLessEqual(reply.size, MAX_DATAGRAM, address)
                self.assertEqual(shapes.check(address, args, reply.args), [], "%s %r -> %r" % (address, args, reply.args[:16]))

    def test_key_arguments_are_echoed_with_their_own_osc_types(self):
        from Kelvara.kelvara.osc import Double, Int64

        cases = [
            ("/live/kelvara/get/track_mixer", [Int64(1)]),
            ("/live/kelvara/get/device/identity", [2, "1"]),
            ("/live/clip/get/notes_window", [1, 0, 41, 0, 128, 0.0, 1.0]),
            ("/live/kelvara/get/rack/chains_range", [0, "0", 2, 1, 3]),
        ]
        for address, args in cases:
            reply = self.harness.ask(address, *args).args
            keys = shapes.KEY_COUNTS[address]
            self.assertEqual([type(a) for a in reply[:keys]], [type(a) for a in args[:keys]], address)
            self.assertEqual(reply[:keys], args[:keys], address)
        # A float track index names no track: the reply is only its echo, as a float.
        reply = self.harness.ask("/live/kelvara/get/track_mixer", Double(1.0)).args
        self.assertEqual((reply, type(reply[0])), ([1.0], Double))

    def test_polls_and_song_values(self):
        self.assertEqual(self.ask("/live/kelvara/get/version"), [16])
        self.assertEqual(self.ask("/live/song/get/num_tracks"), [600])
        self.assertEqual(self.ask("/live/song/get/num_scenes"), [8])
        self.assertEqual(self.ask("/live/view/get/selected_clip"), [1, 0])
        self.assertEqual(self.ask("/live/view/get/selected_device"), [1, 3])
        self.assertEqual(self.ask("/live/song/get/tempo"), [124.0])
        self.assertEqual(self.ask("/live/song/get/signature_numerator"), [4])
        set_id, name, path = self.ask("/live/kelvara/get/set_identity")
        self.assertEqual((name, path), ("Kelvara Demo", "/Users/producer/Music/Kelvara Demo Project/Kelvara Demo.als"))
        self.assertRegex(set_id, "^[0-9a-f]{64}$")
        self.assertEqual(
            self.ask("/live/kelvara/get/cue_points"),
            [4, "Intro", 0.0, "Verse", 16.0, "Drop \u00ab1\u00bb \U0001f525", 48.5, "Outro", 96.0],
        )

    def test_bulk_track_data_covers_all_600_tracks(self):
        names, mutes, solos = [], [], []
        for start, end in reads.chunks(600, 597):
            values = self.ask("/live/song/get/track_data", start, end, "track.name", "track.mute", "track.solo")
            names += values[0::3]
            mutes += values[1::3]
            solos += values[2::3]
        self.assertEqual(names, [t.name for t in self.song.tracks])
        self.assertEqual(names[597:], ["T597", "T598", "T599"])
        self.assertEqual([i for i, m in enumerate(mutes) if m], [4])
        self.assertEqual([i for i, s in enumerate(solos) if s], [5])

    def test_bulk_mixer_data_values(self):
        values = self.ask("/live/track/get/mixer_data", 0, 331)
        self.assertEqual(len(values), 993)
        self.assertAlmostEqual(values[3], 0.7, places=6)
        self.assertAlmostEqual(values[4], -0.5, places=6)
        self.assertEqual(values[5], "-3.4 dB")
        # A range past the end of the set carries the tracks that exist.
        self.assertEqual(len(self.harness.ask("/live/track/get/mixer_data", 598, 700).args), 6)

    def test_mixer_strips(self):
        self.assertEqual(self.ask("/live/return/get/num_returns"), [2])
        bass = self.ask("/live/kelvara/get/track_mixer", 1)
        self.assertEqual(bass[:8], [1, "-3.4 dB", 1, "25L", 2, "Sends Only", -1, 2])
        self.assertEqual(bass[9::2], [1, 2])
        vox = self.ask("/live/kelvara/get/track_mixer", 3)
        self.assertEqual((vox[5], vox[6]), ("Band", 5))
        delay = self.ask("/live/kelvara/get/return_mixer", 1)
        self.assertEqual(delay[:8], [1, 2, "Delay \U0001f30a", "-6.1 dB", 1, "15R", 2, 2])
        self.assertEqual(delay[8:], ["Echo", 0, 1, 2, "Echo", "Low Cut", 0, 0, 2, "EQ Eight"])
        master = self.ask("/live/kelvara/get/master_mixer")
        self.assertEqual(master[:6], ["Master", "0.0 dB", 0, "C", 0, 2])

    def test_session_clips_and_midi_flag(self):
        self.assertEqual(
            self.ask("/live/kelvara/get/session/clips", 1, 0, 16),
            [1, 0, 8, "Long Run \U0001f3b9", None, "Shifted", "Unlooped", None, None, None, None],
        )
        self.assertEqual(self.ask("/live/kelvara/get/session/clips", 1, 6, 16), [1, 6, 8, None, None])
        self.assertEqual(self.ask("/live/kelvara/get/session/clips", 1, 20, 16), [1, 20, 8])
        count, digest = self.ask("/live/kelvara/get/session/fingerprint", 1)[1:]
        self.assertEqual(count, 8)
        self.assertEqual(self.ask("/live/track/get/has_midi_input", 1), [1, True])
        self.assertEqual(self.ask("/live/track/get/has_midi_input", 3), [3, False])

    def test_clip_snapshots(self):
        self.assertEqual(self.ask("/live/clip/get/num_notes", 1, 1), [1, 1, "empty_slot"])
        self.assertEqual(self.ask("/live/clip/get/num_notes", 3, 0), [3, 0, "not_midi_clip"])
        self.assertEqual(self.ask("/live/arrangement_clip/get/num_notes", 6, 3), [6, 3, "not_midi_clip"])
        shifted = self.ask("/live/clip/get/num_notes", 1, 2)
        self.assertEqual(shifted[2], 3)
        self.assertEqual(shifted[4:], [8.0, True, 0.0, 8.0, 4.0, 8.0])
        unlooped = self.ask("/live/clip/get/num_notes", 1, 3)
        self.assertEqual(unlooped[4:6], [3.0, False])
        self.assertEqual(self.ask("/live/clip/get/length", 1, 0), [1, 0, 64.0])

    def read_all_notes(self, family, track, clip):
        snapshot = self.ask(family + "num_notes", track, clip)
        count, looping, loop_start, loop_end, start_marker, end_marker = (
            snapshot[2], snapshot[5], snapshot[6], snapshot[7], snapshot[8], snapshot[9])
        low = min(start_marker, loop_start) if looping else start_marker
        high = max(end_marker, loop_end) if looping else end_marker
        notes = []
        for window_id, (start, width) in enumerate(reads.note_windows(count, f32(high - low))):
            start, width = f32(start + low), f32(width)
            reply = self.ask(family + "notes_window", track, clip, window_id, 0, 128, start, width)
            self.assertEqual(reply[2], window_id)
            groups = [tuple(reply[i:i + 6]) for i in range(3, len(reply), 6)]
            for group in groups:
                self.assertTrue(start <= group[1] < start + width)
            notes += groups
        return count, notes

    def test_a_clip_of_2500_notes_reads_whole_in_its_windows(self):
        count, notes = self.read_all_notes("/live/clip/get/", 1, 0)
        self.assertEqual(count, 2500)
        self.assertEqual(len(notes), 2500)
        self.assertEqual(len(set((n[0], n[1]) for n in notes)), 2500)
        self.assertTrue(any(n[4] for n in notes) and any(n[5] == 0.5 for n in notes))

    def test_arrangement_clip_notes(self):
        count, notes = self.read_all_notes("/live/arrangement_clip/get/", 6, 0)
        self.assertEqual((count, [(n[0], n[1], n[4]) for n in notes]), (2, [(60, 2.0, False), (62, 5.0, True)]))
        identity = self.ask("/live/kelvara/get/arrangement/identity", 6, 0)
        self.assertEqual(identity, [6, 0, "Verse Loop", 16.0, 40.0, False, True, True, 0.0, 8.0])
        unlooped = self.ask("/live/kelvara/get/arrangement/identity", 6, 1)
        self.assertEqual(unlooped, [6, 1, "", 40.0, 48.0, True, True, False])

    def test_arrangement_of_800_clips_pages_to_its_end(self):
        offset, names = 0, []
        total = self.ask("/live/kelvara/get/arrangement/fingerprint", 7)[1]
        while offset < total:
            page = self.ask("/live/kelvara/get/arrangement", 7, offset, 48)
            self.assertEqual(page[2], 800)
            clips = [page[i:i + 8] for i in range(3, len(page), 8)]
            self.assertTrue(clips)
            names += [c[0] for c in clips]
            offset += len(clips)
        self.assertEqual(names, ["Bar %d" % i for i in range(800)])
        self.assertEqual(self.ask("/live/kelvara/get/arrangement", 7, 800, 48), [7, 800, 800])

    def test_device_chain_of_300_devices_pages_fewer_when_full(self):
        labels, offset, pages = [], 0, 0
        while offset < 300:
            page = self.ask("/live/kelvara/get/device_chain", 8, offset, 256 - len(labels) if labels else 256)
            pages += 1
            records = [page[i:i + 5] for i in range(3, len(page), 5)]
            self.assertTrue(records)
            labels += [r[0] for r in records]
            offset += len(records)
            if len(labels) >= 256:
                break
        self.assertGreater(pages, 1, "a full page of 256 long names cannot fit one datagram")
        self.assertEqual(labels, ["Utility %d with a longer name" % i for i in range(len(labels))])
        fingerprint = self.ask("/live/kelvara/get/device_chain/fingerprint", 8)
        self.assertEqual(fingerprint[1], 300)
        midi_chain = self.ask("/live/kelvara/get/device_chain", 1, 0, 256)
        self.assertEqual(
            [midi_chain[i:i + 5] for i in range(3, len(midi_chain), 5)],
            [["Arpeggiator", 0, 1, 4, "Arpeggiator"], ["Chord", 0, 0, 4, "Chord"], ["Bass", 0, 0, 1, "Operator"],
             ["Scale", 0, 1, 4, "Scale"]],
        )

    def test_device_parameters_in_windows(self):
        self.assertEqual(self.ask("/live/kelvara/get/device/identity", 2, "1"), [2, "1", "Wavetable 300", 300])
        names = self.ask("/live/device/get/parameters/name_range", 2, "1", 0, 140)
        self.assertEqual(names[3:6], ["Device On", "Macro 0", "Macro 1"])
        self.assertEqual(len(names), 143)
        tail = self.ask("/live/device/get/parameters/automation_state_range", 2, "1", 280, 140)
        self.assertEqual(len(tail), 3 + 20)
        self.assertEqual(set(tail[3:]), {0, 1, 2})
        values = self.ask("/live/device/get/parameters/value_string_range", 1, "2", 0, 140)
        self.assertEqual(values, [1, "2", 0, "0.00", "-6.0 dB", "70 %"])
        states = self.ask("/live/device/get/parameters/automation_state_range", 1, "2", 1, 2)
        self.assertEqual(states, [1, "2", 1, 1, 2])

    def test_rack_chains_in_windows_with_base_names_only(self):
        fingerprint = self.ask("/live/kelvara/get/rack/fingerprint", 0, "0")
        self.assertEqual(fingerprint[2], 40)
        first = self.ask("/live/kelvara/get/rack/chains_range", 0, "0", 0, 0, 32)
        second = self.ask("/live/kelvara/get/rack/chains_range", 0, "0", 32, 0, 32)
        self.assertEqual(first[4:6], [40, 1])
        chains = shapes.rack_chains(first) + shapes.rack_chains(second)
        self.assertEqual(len(chains), 40)
        self.assertEqual([c["note"] for c in chains[:4]], [36, 38, 42, -1])
        self.assertEqual([c["sample"] for c in chains[:4]], ["kick 01.wav", "snare.aif", None, None])
        self.assertEqual((chains[1]["soloed"], chains[2]["muted"]), (1, 1))
        for chain in chains:
            self.assertNotIn("/", chain["sample"] or "")
            self.assertNotIn("\\", chain["sample"] or "")
        # Three racks deep: the innermost rack's chain and the device inside it.
        deep = shapes.rack_chains(self.ask("/live/kelvara/get/rack/chains_range", 2, "0.0.0.0.0", 0, 0, 32))
        self.assertEqual([(c["name"], c["devices"]) for c in deep], [("Core \U0001f48e", ["Saturator"])])
        self.assertEqual(self.ask("/live/kelvara/get/device/identity", 2, "0.0.0.0.0.0.0"), [2, "0.0.0.0.0.0.0", "Saturator", 2])
        # A device that is not a Rack: no chains, flag 0.
        self.assertEqual(self.ask("/live/kelvara/get/rack/chains_range", 0, "1", 0, 0, 32), [0, "1", 0, 0, 0, 0])

    def test_missing_objects_answer_at_once_with_a_reply_the_reader_rejects(self):
        cases = [
            ("/live/kelvara/get/track_mixer", [9999]),
            ("/live/kelvara/get/return_mixer", [5]),
            ("/live/kelvara/get/session/fingerprint", [9999]),
            ("/live/kelvara/get/session/clips", [9999, 0, 16]),
            ("/live/clip/get/length", [1, 1]),
            ("/live/clip/get/num_notes", [1, 99]),
            ("/live/clip/get/notes_window", [1, 1, 3, 0, 128, 0.0, 4.0]),
            ("/live/arrangement_clip/get/num_notes", [6, 99]),
            ("/live/arrangement_clip/get/notes_window", [6, 99, 4, 0, 128, 0.0, 4.0]),
            ("/live/kelvara/get/arrangement/fingerprint", [-1]),
            ("/live/kelvara/get/arrangement", [9999, 0, 48]),
            ("/live/kelvara/get/arrangement/identity", [6, 4]),
            ("/live/kelvara/get/device_chain/fingerprint", [600]),
            ("/live/kelvara/get/device_chain", [600, 0, 256]),
            ("/live/kelvara/get/device/identity", [1, "9"]),
            ("/live/kelvara/get/device/identity", [1, "0.0.0"]),
            ("/live/kelvara/get/device/identity", [1, "1.x"]),
            ("/live/device/get/parameters/name_range", [1, "7", 0, 140]),
            ("/live/device/get/parameters/value_string_range", [1, "1.0", 0, 140]),
            ("/live/device/get/parameters/automation_state_range", [1, "", 0, 140]),
            ("/live/kelvara/get/rack/fingerprint", [2, "0.5.0"]),
            ("/live/kelvara/get/rack/chains_range", [2, "4", 0, 0, 32]),
        ]
        for address, args in cases:
            reply = self.harness.ask(address, *args)
            self.assertIsNotNone(reply, address)
            keys = shapes.KEY_COUNTS[address]
            self.assertEqual(reply.args[:keys], args[:keys], address)
            self.assertNotEqual(shapes.check(address, args, reply.args), [], "%s %r accepted" % (address, args))
        # An empty slot is told as such, so that the reader can say so.
        self.assertEqual(self.harness.ask("/live/clip/get/num_notes", 1, 1).args, [1, 1, "empty_slot"])


class OversizedReplies(unittest.TestCase):
    """Sets built to overflow a datagram: what is cut, what is split, what is not sent."""

    def base(self):
        return {"scenes": 16, "tracks": []}

    def test_long_track_names_are_cut_evenly_to_fit_the_bulk_reply(self):
        description = self.base()
        names = ["Track %d \U0001f3b8 with a rather long descriptive name" % i for i in range(590)]
        names += ["short %d" % i for i in range(7)]
        description["tracks"] = [{"name": n} for n in names]
        with Harness(description) as harness:
            reply = harness.ask("/live/song/get/track_data", 0, 597, "track.name", "track.mute", "track.solo")
            self.assertLessEqual(reply.size, MAX_DATAGRAM)
            self.assertEqual(shapes.check("/live/song/get/track_data", [0, 597], reply.args), [])
            got = reply.args[0::3]
            limit = max(len(n.encode("utf-8")) for n in got)
            self.assertLess(limit, max(len(n.encode("utf-8")) for n in names), "names had to be cut")
            for original, cut in zip(names, got):
                self.assertTrue(original.startswith(cut))
                if len(original.encode("utf-8")) <= limit:
                    self.assertEqual(cut, original, "names under the limit stay whole")
                else:
                    # Cut on a character boundary: at most a partial character short.
                    self.assertGreaterEqual(len(cut.encode("utf-8")), limit - 3)
            self.assertEqual(got[-7:], names[-7:])
            self.assertGreater(limit, 0)

    def test_a_session_page_of_long_names_keeps_all_sixteen_slots(self):
        description = self.base()
        description["tracks"] = [{"name": "Long", "kind": "midi",
                                  "clips": [{"name": "\U0001f3b9" * 300 + str(i)} for i in range(16)]}]
        with Harness(description) as harness:
            reply = harness.ask("/live/kelvara/get/session/clips", 0, 0, 16)
            self.assertLessEqual(reply.size, MAX_DATAGRAM)
            self.assertEqual(shapes.check("/live/kelvara/get/session/clips", [0, 0, 16], reply.args), [])
            for name in reply.args[3:]:
                self.assertTrue(name.startswith("\U0001f3b9"))
                self.assertEqual(set(name), {"\U0001f3b9"})  # cut whole characters, never mid-way

    def test_a_crowded_notes_window_is_not_answered_and_its_halves_are(self):
        description = self.base()
        notes = [[36 + i % 90, (i // 90) * 0.01, 0.1, 100] for i in range(500)]
        description["tracks"] = [{"name": "Dense", "kind": "midi", "clips": [{"name": "Dense", "loop_end": 1.0, "notes": notes}]}]
        with Harness(description) as harness:
            self.assertIsNone(harness.ask("/live/clip/get/notes_window", 0, 0, 1, 0, 128, 0.0, 1.0))
            total = 0
            for window_id, (start, width) in enumerate([(0.0, 0.03), (0.03, 0.97)]):
                reply = harness.ask("/live/clip/get/notes_window", 0, 0, window_id, 0, 128, start, width)
                self.assertLessEqual(reply.size, MAX_DATAGRAM)
                total += (len(reply.args) - 3) // 6
            self.assertEqual(total, 500)

    def test_a_parameter_window_too_large_is_not_answered_and_its_halves_are(self):
        description = self.base()
        description["tracks"] = [{"name": "Plug", "devices": [{"name": "Big", "parameters": [
            {"name": "Parameter number %d with a long descriptive name and a few more words" % i, "value": 0.5} for i in range(139)]}]}]
        with Harness(description) as harness:
            self.assertIsNone(harness.ask("/live/device/get/parameters/name_range", 0, "0", 0, 140))
            first = harness.ask("/live/device/get/parameters/name_range", 0, "0", 0, 70)
            second = harness.ask("/live/device/get/parameters/name_range", 0, "0", 70, 70)
            self.assertEqual(len(first.args) - 3 + len(second.args) - 3, 140)

    def test_many_cue_points_list_those_that_fit_and_tell_the_total(self):
        description = self.base()
        description["cue_points"] = [{"name": "Locator with a long name %d" % i, "time": float(i)} for i in range(400)]
        with Harness(description) as harness:
            reply = harness.ask("/live/kelvara/get/cue_points")
            self.assertLessEqual(reply.size, MAX_DATAGRAM)
            self.assertEqual(reply.args[0], 400)
            listed = (len(reply.args) - 1) // 2
            self.assertTrue(100 < listed < 400)
            self.assertEqual(reply.args[1:3], ["Locator with a long name 0", 0.0])

    def test_rack_windows_with_many_devices_per_chain(self):
        description = self.base()
        chains = [{"name": "Chain %d" % c, "devices": [{"name": "Effect %d-%d with a long name" % (c, d)} for d in range(40)]}
                  for c in range(6)]
        description["tracks"] = [{"name": "Racks", "devices": [{"name": "Rack", "chains": chains}]}]
        with Harness(description) as harness:
            start, seen = 0, []
            while start < 6:
                reply = harness.ask("/live/kelvara/get/rack/chains_range", 0, "0", start, 0, 32)
                self.assertLessEqual(reply.size, MAX_DATAGRAM)
                listed = shapes.rack_chains(reply.args)
                self.assertTrue(listed)
                seen += listed
                start += len(listed)
            self.assertEqual([c["name"] for c in seen], ["Chain %d" % c for c in range(6)])
            self.assertTrue(all(c["total_devices"] == 40 and 0 < len(c["devices"]) <= 32 for c in seen))
            later = shapes.rack_chains(harness.ask("/live/kelvara/get/rack/chains_range", 0, "0", 0, 32, 32).args)
            self.assertEqual([c["devices"][0] for c in later][:1], ["Effect 0-32 with a long name"])


if __name__ == "__main__":
    unittest.main()
