/*
 * Checks the answer's building blocks one by one, then arrangement_value as a whole. The small
 * builders below make clips and tracks with known beats, so the expected positions, sections and
 * omitted counts can be worked out by hand. Tests of the whole value also fill a mirror, from
 * which the signature, locators and track names are read; what a test does not put there must be
 * missing from the answer.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "deltas/coalescer.hpp"
#include "tools/arrangement/payload.hpp"
#include "tools/testing/context.hpp"

namespace tools::arrangement {
namespace {

using common::Json;

// The name already carries its fence marks, because to_json copies clip names as they are and
// fences only locator and track names later on.
ArrangementClip clip(std::int32_t index, double start, double length, bool muted = false) {
  ArrangementClip c;
  c.index = index;
  c.name = "«c" + std::to_string(index) + "»";
  c.start_beats = start;
  c.length_beats = length;
  c.muted = muted;
  c.is_midi = true;
  return c;
}

TrackArrangement track_of(std::int32_t track, std::vector<ArrangementClip> clips) {
  TrackArrangement t;
  t.track = track;
  t.clips = std::move(clips);
  return t;
}

TEST(ArrangementReasons, JoinsItsPartsInOrder) {
  EXPECT_FALSE(reasons(ArrangementMap{}, 1, 1));
  TrackArrangement cut_short = track_of(4, {});
  cut_short.truncated = true;
  // The members are tracks, missing and changed in that order. Track 2 is complete and must not
  // show up in the text, while track 4 is there for its truncated flag.
  const ArrangementMap map{{track_of(2, {}), cut_short}, {3, 7}, {5, 6}};
  EXPECT_EQ(reasons(map, 600, 512),
            "truncated_to_first_512_tracks: the set has 600; no_reply_for_tracks: 3, 7; "
            "timeline_truncated_for_tracks: 4 (the clips listed are real, but the timeline "
            "continues past them); timeline_changed_during_read_for_tracks: 5, 6 (the clips "
            "listed may pair a name with another clip's position)");
}

TEST(KeepClipsInRange, DropsClipsThatOnlyTouchTheRange) {
  // Against the range 8 to 16, clip 0 ends exactly at 8 and clip 2 starts exactly at 16, so both
  // only touch it. Clip 1 reaches 8.5 and clip 3 lies inside from 10 to 11.
  std::vector<TrackArrangement> tracks{
      track_of(0, {clip(0, 4, 4), clip(1, 4, 4.5), clip(2, 16, 4), clip(3, 10, 1)})};
  keep_clips_in_range(tracks, 8, 16);
  ASSERT_EQ(tracks[0].clips.size(), 2u);
  EXPECT_EQ(tracks[0].clips[0].index, 1);
  EXPECT_EQ(tracks[0].clips[1].index, 3);
}

TEST(AddSections, NamesTheSectionsEachClipOverlaps) {
  ArrangementMap map;
  // With locators at 0 and 16, clip 0 spans 8 to 24 and crosses both sections, while clip 1 ends
  // at 16 and stays in the first. Clip 2 runs from 15.9 to 15.95, and both ends round to sixteenth
  // 64.
  map.tracks.push_back(track_of(0, {clip(0, 8, 16), clip(1, 0, 16), clip(2, 15.9, 0.05)}));
  Json payload = arrangement_payload(map, std::nullopt);
  add_sections(payload, {{"A", 0}, {"B\n", 16}});
  const auto& clips = payload["tracks"][0]["clips"];
  // The line break in the locator's name comes out of the fence as a space.
  EXPECT_EQ(clips[0]["sections"], (Json{"«A»", "«B »"}));
  EXPECT_EQ(clips[1]["sections"], (Json{"«A»"}));
  EXPECT_EQ(clips[2]["sections"], Json::array()) << "shorter than a sixteenth: no overlap";

  Json later = arrangement_payload(map, std::nullopt);
  // The clip ends at beat 16, before the only locator at 32, so it gets an empty list and not a
  // missing key.
  add_sections(later, {{"Drop", 32}});
  EXPECT_EQ(later["tracks"][0]["clips"][1]["sections"], Json::array());

  Json none = arrangement_payload(map, std::nullopt);
  add_sections(none, {});
  EXPECT_FALSE(none["tracks"][0]["clips"][0].contains("sections"));
}

TEST(ArrangementPayload, AddsBarKeysOnlyOnABarGrid) {
  ArrangementMap map;
  ArrangementClip looped = clip(1, 6, 6);
  looped.loop_region = LoopRegion{0, 3};
  ArrangementClip unnamed = clip(2, 1, 2, true);
  unnamed.name.reset();
  // In 6/8 a bar is 3 beats. Clip 0 covers beats 3 to 6, which is bar 2 up to the start of bar 3,
  // and the loop from 0 to 3 repeats every bar. The clips at beats 1 and 3 are muted, so the first
  // unmuted start is the looped clip at beat 6.
  map.tracks.push_back(track_of(0, {clip(0, 3, 3, true), looped, unnamed}));
  map.missing = {1};

  const Json in_six_eight = arrangement_payload(map, TimeSignature{6, 8});
  EXPECT_EQ(in_six_eight["time_signature"], (Json{{"denominator", 8}, {"numerator", 6}}));
  EXPECT_EQ(in_six_eight["bar_positions_assume_current_signature"], true);
  EXPECT_EQ(in_six_eight["missing"], (Json{1}));
  const auto& track = in_six_eight["tracks"][0];
  EXPECT_EQ(track["clips"][0]["start_position"], "2.1.1");
  EXPECT_EQ(track["clips"][0]["end_position"], "3.1.1");
  EXPECT_EQ(track["clips"][0]["length_bars"], 1.0);
  EXPECT_FALSE(track["clips"][0].contains("repeats_every_bars"));
  EXPECT_EQ(track["clips"][1]["repeats_every_bars"], 1.0);
  EXPECT_EQ(track["first_unmuted_start"], "3.1.1") << "the earliest clip that is not muted";
  EXPECT_FALSE(track["clips"][2].contains("name"));
  EXPECT_FALSE(track["clips"][2].contains("loop_region"));
  EXPECT_EQ(track["truncated"], false);
  EXPECT_FALSE(track.contains("next_clip_index"));

  // A signature with denominator 3 yields no bar grid and must behave just like an absent one:
  // none of the bar keys appear.
  for (const auto& no_grid :
       {std::optional<TimeSignature>{TimeSignature{7, 3}}, std::optional<TimeSignature>{}}) {
    const Json plain = arrangement_payload(map, no_grid);
    EXPECT_FALSE(plain.contains("time_signature"));
    EXPECT_FALSE(plain["tracks"][0]["clips"][0].contains("start_position"));
    EXPECT_FALSE(plain["tracks"][0]["clips"][0].contains("length_bars"));
    EXPECT_FALSE(plain["tracks"][0].contains("first_unmuted_start"));
  }
}

// Each test gets a fresh, empty mirror, so values put by one test cannot reach another.
class ArrangementValueTest : public ::testing::Test {
 protected:
  void put(std::string_view address, std::vector<Json> key, std::vector<Json> args) {
    testing::put(mirror, address, std::move(key), std::move(args));
  }
  Mirror mirror;
};

TEST_F(ArrangementValueTest, FiltersTrimsAndNamesInOrder) {
  put(kNumeratorAddress, {}, {4});
  put(kDenominatorAddress, {}, {4});
  put(kCuePointsAddress, {}, {1, "Intro", 0});
  put(kTrackNameAddress, {0}, {0, "Bass«»"});
  // A number in place of the name checks that the track is still listed, only without a "name".
  put(kTrackNameAddress, {1}, {1, 7});

  ArrangementMap map;
  std::vector<ArrangementClip> many;
  // The clips lie back to back, so a range starting at beat 4 removes only clip 0. The 599 left
  // and the one on track 1 make 600, and a budget of 512 omits 88. Clips 1 to 512 stay, which
  // makes 513 the index to continue from, and track 1 is left with none.
  for (int i = 0; i < 600; ++i) many.push_back(clip(i, 4.0 * i, 4));
  map.tracks.push_back(track_of(0, many));
  map.tracks.push_back(track_of(1, {clip(0, 8, 4)}));
  map.tracks[1].truncated = true;
  map.tracks[1].next_clip_index = 48;

  arrangement::ArrangementCall call;
  call.range = BeatRange::range(4, std::numeric_limits<double>::infinity());
  call.total_tracks = 600;
  call.shown_tracks = 512;
  const auto out = arrangement::arrangement_value(map, call, mirror);

  // Only track 1 is named as truncated by the timeline, although track 0 ends up flagged as well:
  // its cut comes from the trim and is covered by the last part.
  EXPECT_EQ(out.reason,
            "truncated_to_first_512_tracks: the set has 600; timeline_truncated_for_tracks: 1 (the "
            "clips listed are real, but the timeline continues past them); "
            "model_output_truncated_to_first_512_arrangement_clips: omitted 88 later placements; "
            "narrow start_beats/end_beats or request a track with its next_clip_index as "
            "clip_offset");
  const auto& tracks = out.value["tracks"];
  EXPECT_EQ(tracks[0]["clips"].size(), 512u);
  EXPECT_EQ(tracks[0]["clips"][0]["index"], 1) << "clip 0 ends where the range starts";
  EXPECT_EQ(tracks[0]["next_clip_index"], 513);
  EXPECT_EQ(tracks[0]["truncated"], true);
  EXPECT_EQ(tracks[1]["clips"].size(), 0u);
  // Fence marks inside the track's own name are removed, so it cannot close the fence early.
  EXPECT_EQ(tracks[0]["name"], "«Bass»");
  EXPECT_FALSE(tracks[1].contains("name")) << "a name that is not text is not written";
  EXPECT_EQ(tracks[0]["clips"][0]["sections"], (Json{"«Intro»"}));
  EXPECT_EQ(tracks[0]["clips"][0]["start_position"], "2.1.1");
  EXPECT_EQ(
      out.value["scope"],
      (Json{{"track", nullptr}, {"clip_offset", 0}, {"start_beats", 4.0}, {"end_beats", nullptr}}));
}

// The mirror stays empty here, so the time signature and the sections must be absent as well. The
// default call counts one track of one, which leaves no reason to give.
TEST_F(ArrangementValueTest, WithoutARangeTheScopeHasNoBeats) {
  ArrangementMap map;
  map.tracks.push_back(track_of(3, {clip(0, 0, 4)}));
  arrangement::ArrangementCall call;
  call.track = 3;
  call.clip_offset = 48;
  const auto out = arrangement::arrangement_value(map, call, mirror);
  EXPECT_FALSE(out.reason);
  EXPECT_EQ(
      out.value["scope"],
      (Json{{"track", 3}, {"clip_offset", 48}, {"start_beats", nullptr}, {"end_beats", nullptr}}));
  EXPECT_FALSE(out.value.contains("time_signature"));
  EXPECT_FALSE(out.value["tracks"][0]["clips"][0].contains("sections"));
}

}  // namespace
}  // namespace tools::arrangement
