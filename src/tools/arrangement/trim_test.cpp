/*
 * Checks how the placement budget of 512 is shared out between tracks, what a shortened track is
 * marked with, and the text that reports the cut.
 */
#include "tools/arrangement/trim.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tools::arrangement {
namespace {

// Indices run on from `first_index`, as in a track read from a later offset.
TrackArrangement timeline(std::int32_t track, int clips, std::int32_t first_index) {
  TrackArrangement out;
  out.track = track;
  for (int i = 0; i < clips; ++i) {
    ArrangementClip clip;
    clip.index = first_index + i;
    out.clips.push_back(clip);
  }
  return out;
}

TEST(ArrangementTrim, FirstPlacementsOverAllTracks) {
  // Track 0 takes 300 and leaves 212 for track 1, which loses 88. Track 3 loses its 5, so 93 are
  // omitted. Track 2 is empty and stays unmarked although the budget is spent.
  std::vector<TrackArrangement> tracks = {timeline(0, 300, 0), timeline(1, 300, 48),
                                          timeline(2, 0, 0), timeline(3, 5, 0)};
  const auto reason = trim_for_model(tracks);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason,
            "model_output_truncated_to_first_512_arrangement_clips: omitted 93 later placements; "
            "narrow start_beats/end_beats or request a track with its next_clip_index as "
            "clip_offset");
  EXPECT_EQ(tracks[0].clips.size(), 300u);
  EXPECT_FALSE(tracks[0].truncated);
  EXPECT_EQ(tracks[1].clips.size(), 212u);
  EXPECT_TRUE(tracks[1].truncated);
  EXPECT_EQ(tracks[1].next_clip_index, 48u + 212);
  EXPECT_FALSE(tracks[2].truncated);
  EXPECT_TRUE(tracks[3].clips.empty());
  EXPECT_TRUE(tracks[3].truncated);
  EXPECT_EQ(tracks[3].next_clip_index, 0u);
}

TEST(ArrangementTrim, ShapeCountsAndExactLimit) {
  std::vector<TrackArrangement> two = {timeline(0, 300, 0), timeline(1, 300, 0)};
  const auto reason = trim_for_model(two);
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("omitted 88 later placements"), std::string::npos);
  EXPECT_EQ(two[1].next_clip_index, 212u);

  // Exactly 512 clips use up the budget without omitting one, so no text is given.
  std::vector<TrackArrangement> exact = {timeline(0, 512, 0), timeline(1, 0, 0)};
  EXPECT_EQ(trim_for_model(exact), std::nullopt);
  EXPECT_FALSE(exact[0].truncated);
}

TEST(ArrangementTrim, NextClipIndexIsThePlacementsOwnIndex) {
  std::vector<TrackArrangement> tracks = {timeline(0, 520, 7)};
  EXPECT_TRUE(trim_for_model(tracks));
  EXPECT_EQ(tracks[0].clips.size(), 512u);
  // The first clip left out is at position 512, and with indices starting at 7 its own index is
  // 519.
  EXPECT_EQ(tracks[0].next_clip_index, 519u);
  EXPECT_TRUE(tracks[0].truncated);
}

}  // namespace
}  // namespace tools::arrangement
