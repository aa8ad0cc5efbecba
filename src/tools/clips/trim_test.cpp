/*
 * Checks the clip trim against the byte budget. Clips are padded to a chosen size so the cut point
 * can be worked out beforehand, and the tests look at which clips stay and which `next_slot` is
 * left behind. They cover a budget shared between tracks, a base that overflows it alone, a map
 * that needs no cut, and the final size of a cut map.
 */
#include "tools/clips/trim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/testing/padded.hpp"
#include "tools/trim.hpp"

namespace tools::clips {
namespace {

Clip clip_of_size(std::int32_t slot, std::size_t size) {
  Clip clip{slot, ""};
  testing::pad_to(clip, clip.name, size);
  return clip;
}

TrackClips track_of(std::int32_t track, std::vector<Clip> clips,
                    std::optional<std::int32_t> next_slot = std::nullopt) {
  TrackClips out;
  out.track = track;
  out.clips = std::move(clips);
  out.next_slot = next_slot;
  return out;
}

TEST(ClipMapTrim, BudgetCarriesOverAndLaterTracksKeepSmallLeadingClips) {
  ClipMap map;
  map.tracks = {track_of(0, {}), track_of(1, {}), track_of(2, {})};
  const std::size_t budget = model_budget(record_size(map));
  // Track 0 takes all but 2,000 bytes (two clips, each with its comma).
  const std::size_t first = (budget - 2'000) / 2 - 1;
  // Halving an odd number loses one byte; this adds it back, so both clips with their commas cost
  // exactly budget - 2,000.
  const std::size_t second = budget - 2'000 - 2 * (first + 1) + first;
  map.tracks[0].clips = {clip_of_size(0, first), clip_of_size(4, second)};
  // Track 1 keeps two small clips, the third does not fit what is left.
  map.tracks[1].clips = {clip_of_size(1, 500), clip_of_size(2, 500), clip_of_size(7, 1'000),
                         clip_of_size(9, 30)};
  // Track 2 still keeps a clip smaller than the 998 bytes left.
  map.tracks[2].clips = {clip_of_size(0, 997), clip_of_size(1, 30)};

  EXPECT_TRUE(trim_for_model(map));
  EXPECT_EQ(map.tracks[0].clips.size(), 2u);
  EXPECT_EQ(map.tracks[0].next_slot, std::nullopt);
  // Two clips cost 2 x 501 bytes and leave 998. Slot 7 needs 1,001 and ends the track, so the
  // 30-byte clip behind it is not tried.
  ASSERT_EQ(map.tracks[1].clips.size(), 2u);
  EXPECT_EQ(map.tracks[1].next_slot, 7);
  ASSERT_EQ(map.tracks[2].clips.size(), 1u);
  // 997 bytes and a comma use up exactly the 998 left, so slot 1 no longer fits.
  EXPECT_EQ(map.tracks[2].next_slot, 1);
}

TEST(ClipMapTrim, OversizedBaseEmptiesEveryTrackWithNextSlotAtItsFirstClip) {
  ClipMap map;
  map.missing.assign(30'000, 511);  // the base alone overflows the budget
  map.tracks = {track_of(0, {Clip{3, "a"}, Clip{5, "b"}}), track_of(1, {}),
                track_of(2, {Clip{8, "c"}}, 40)};
  EXPECT_TRUE(trim_for_model(map));
  EXPECT_TRUE(map.tracks[0].clips.empty());
  EXPECT_EQ(map.tracks[0].next_slot, 3);
  EXPECT_EQ(map.tracks[1].next_slot, std::nullopt);
  // The 40 set beforehand is overwritten, because the cut now falls earlier.
  EXPECT_EQ(map.tracks[2].next_slot, 8);
}

TEST(ClipMapTrim, NothingCutLeavesTheMapAlone) {
  ClipMap map;
  map.tracks = {track_of(0, {Clip{2, "«x»"}})};
  const ClipMap before = map;
  EXPECT_FALSE(trim_for_model(map));
  EXPECT_EQ(map, before);
}

TEST(ClipMapTrim, CutMapFitsTheBudget) {
  std::vector<Clip> clips;
  for (std::int32_t slot = 0; slot < 200; ++slot)
    clips.push_back(Clip{slot, std::string(1'000, 'n')});
  ClipMap map;
  map.tracks = {track_of(0, std::move(clips))};
  map.tracks[0].total_slots = 200;
  EXPECT_TRUE(trim_for_model(map));
  const auto kept = map.tracks[0].clips.size();
  EXPECT_GT(kept, 90u);
  EXPECT_LT(kept, 200u);
  // Slots run from 0 without gaps, so the first dropped slot equals the number kept.
  EXPECT_EQ(map.tracks[0].next_slot, static_cast<std::int32_t>(kept));
  EXPECT_LE(compact_size(to_json(map)), model_output_limit_bytes);
}

}  // namespace
}  // namespace tools::clips
