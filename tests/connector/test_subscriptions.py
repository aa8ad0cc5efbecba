"""The twelve listener subscriptions: first value at once, one listener, renewal, expiry."""

import unittest

from . import shapes
from .support import Harness, ManualClock

SUBSCRIPTIONS = [
    "/live/song/start_listen/tempo",
    "/live/song/start_listen/is_playing",
    "/live/song/start_listen/root_note",
    "/live/song/start_listen/scale_name",
    "/live/song/start_listen/loop",
    "/live/song/start_listen/loop_start",
    "/live/song/start_listen/loop_length",
    "/live/song/start_listen/signature_numerator",
    "/live/song/start_listen/signature_denominator",
    "/live/song/start_listen/beat",
    "/live/view/start_listen/selected_track",
    "/live/view/start_listen/selected_scene",
]

EXPECTED_FIRST_VALUES = {
    "/live/song/get/tempo": [124.0],
    "/live/song/get/is_playing": [False],
    "/live/song/get/root_note": [9],
    "/live/song/get/scale_name": ["Minor"],
    "/live/song/get/loop": [True],
    "/live/song/get/loop_start": [16.0],
    "/live/song/get/loop_length": [16.0],
    "/live/song/get/signature_numerator": [4],
    "/live/song/get/signature_denominator": [4],
    "/live/song/get/beat": [0],
    "/live/view/get/selected_track": [1],
    "/live/view/get/selected_scene": [0],
}

# (owner, Live property) behind each subscription, as the fake set counts listeners.
LIVE_PROPERTIES = [("song", p) for p in (
    "tempo", "is_playing", "root_note", "scale_name", "loop", "loop_start", "loop_length",
    "signature_numerator", "signature_denominator", "current_song_time")] + [("view", "selected_track"), ("view", "selected_scene")]


class Subscriptions(unittest.TestCase):
    def setUp(self):
        self.clock = ManualClock()
        self.harness = Harness(clock=self.clock)
        self.song = self.harness.song

    def tearDown(self):
        self.harness.close()
        self.assertEqual(self.harness.world.mutations, [])

    def subscribe_all(self):
        for address in SUBSCRIPTIONS:
            self.harness.send(address)
        return self.harness.pushed()

    def listener_counts(self):
        owners = {"song": self.song, "view": self.song.view}
        return [owners[owner].listener_count(prop) for owner, prop in LIVE_PROPERTIES]

    def change(self, target, attribute, value):
        self.harness.world.change(target, attribute, value)

    def test_each_subscription_sends_its_current_value_at_once(self):
        pushed = self.subscribe_all()
        self.assertEqual({p.address: p.args for p in pushed}, EXPECTED_FIRST_VALUES)
        self.assertEqual(len(pushed), 12)
        for value in pushed:
            self.assertEqual(shapes.check(value.address, [], value.args), [], value)
        self.assertEqual(self.listener_counts(), [1] * 12)

    def test_subscribing_again_renews_without_a_second_listener(self):
        self.subscribe_all()
        pushed = self.subscribe_all()
        self.assertEqual(len(pushed), 12, "a renewal sends every current value again")
        self.assertEqual(self.listener_counts(), [1] * 12)
        self.change(self.song, "tempo", 98.5)
        self.assertEqual([(p.address, p.args) for p in self.harness.pushed()], [("/live/song/get/tempo", [98.5])])

    def test_changes_are_pushed_once_and_only_when_the_value_changed(self):
        self.subscribe_all()
        self.change(self.song, "tempo", 124.0)  # Live fired, value unchanged
        self.change(self.song, "current_song_time", 0.75)  # still beat 0
        self.assertEqual(self.harness.pushed(), [])
        self.change(self.song, "current_song_time", 5.2)
        self.change(self.song, "is_playing", True)
        self.change(self.song.view, "selected_track", self.song.tracks[7])
        self.change(self.song.view, "selected_scene", self.song.scenes[3])
        pushed = {p.address: p.args for p in self.harness.pushed()}
        self.assertEqual(
            pushed,
            {
                "/live/song/get/beat": [5],
                "/live/song/get/is_playing": [True],
                "/live/view/get/selected_track": [7],
                "/live/view/get/selected_scene": [3],
            },
        )
        # A return track is no index of the song's tracks.
        self.change(self.song.view, "selected_track", self.song.return_tracks[0])
        self.assertEqual([p.args for p in self.harness.pushed()], [[-1]])

    def test_listeners_not_renewed_for_a_minute_are_removed(self):
        self.subscribe_all()
        self.clock.advance(59.0)
        self.harness.send("/live/song/start_listen/tempo")
        self.harness.pushed()
        self.assertEqual(self.listener_counts(), [1] * 12)
        self.clock.advance(2.0)
        self.harness.pushed()
        self.assertEqual(self.listener_counts(), [1] + [0] * 11)
        self.change(self.song, "root_note", 2)
        self.assertEqual(self.harness.pushed(), [])
        # Subscribing again brings the listener back, with its value at once.
        self.harness.send("/live/song/start_listen/root_note")
        self.assertEqual([(p.address, p.args) for p in self.harness.pushed()], [("/live/song/get/root_note", [2])])

    def test_unloading_removes_every_listener(self):
        self.subscribe_all()
        self.harness.surface.disconnect()
        self.assertEqual(self.listener_counts(), [0] * 12)

    def test_unknown_subscriptions_and_nothing_before_subscribing(self):
        self.harness.send("/live/song/start_listen/arrangement_overdub")
        self.harness.send("/live/track/start_listen/name", 0)
        self.change(self.song, "tempo", 100.0)
        self.assertEqual(self.harness.pushed(), [])
        self.assertEqual(self.listener_counts(), [0] * 12)


if __name__ == "__main__":
    unittest.main()
