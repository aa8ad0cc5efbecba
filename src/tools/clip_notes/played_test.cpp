/*
 * Checks the timing arithmetic against cases worked out by hand, built around a clip from 16 to 40
 * and a loop from 0 to 8, then against extreme ones where counts saturate or the cap cuts the
 * list. One test compares the binary search with a walk over every pass. The hand-worked times are
 * whole or half beats, which doubles hold exactly, so they are compared without a tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tools/clip_notes/played.hpp"

namespace tools::clip_notes {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// The 0.5 and 100.0 play no part in when a note sounds; the parameters are what played_notes
// reads.
Note note_at(double start, std::int32_t pitch = 60, bool mute = false, double probability = 1.0) {
  return Note{pitch, ableton_note_name(pitch), start, 0.5, 100.0, mute, probability};
}

std::vector<double> times_of(const std::vector<PlayedNote>& played) {
  std::vector<double> times;
  for (const auto& [time, note] : played) times.push_back(time);
  return times;
}

TEST(SoundingTimes, FollowTheLoopFromTheStartMarker) {
  const LoopPair loop{0, 8};
  struct Case {
    const char* what;
    double note;
    double marker;
    std::optional<LoopPair> loop;
    std::optional<Soundings> expected;
  };
  // Every case uses a clip from 16 to 40. The first gives 16 + 2 = 18 and ceil(22 / 8) = 3
  // soundings; the second waits 4 beats for the loop end and 2 more, so 22 and ceil(18 / 8) = 3.
  const Case cases[] = {
      {"in the loop", 2, 0, loop, Soundings{18, 8, 3}},
      {"before the marker: first in the second pass", 2, 4, loop, Soundings{22, 8, 3}},
      {"after the marker", 6, 4, loop, Soundings{18, 8, 3}},
      {"at the loop end never sounds", 8, 0, loop, std::nullopt},
      {"no loop: once from the marker", 6, 4, std::nullopt, Soundings{18, 0, 1}},
      {"no loop: before the marker never", 2, 4, std::nullopt, std::nullopt},
      {"no loop: past the clip's end never", 30, 4, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = sounding_times(c.note, 16, 24, c.marker, c.loop);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->first, c.expected->first) << c.what;
    EXPECT_EQ(got->period, c.expected->period) << c.what;
    EXPECT_EQ(got->count, c.expected->count) << c.what;
  }
}

TEST(LoopPasses, CountsExtraPassesAndSaturates) {
  EXPECT_EQ(extra_loop_passes(16, 24, 0, {0, 8}), 2u);
  // Marker 4 shortens the first pass to 16 to 20, leaving 20 beats: ceil(20 / 8) = 3.
  EXPECT_EQ(extra_loop_passes(16, 24, 4, {0, 8}), 3u);
  EXPECT_EQ(extra_loop_passes(16, 24, 8, {0, 8}), 0u) << "marker at the loop end";
  EXPECT_EQ(extra_loop_passes(16, 8, 0, {0, 8}), 0u) << "the first pass fills the clip";
  // The division overflows to infinity, which saturates.
  EXPECT_EQ(extra_loop_passes(16, 1e300, 0, {0, 1e-300}), kMax);
  EXPECT_EQ(loop_passes(2), 3u);
  EXPECT_EQ(loop_passes(kMax), kMax) << "saturates instead of wrapping to 0";
  EXPECT_EQ(saturating_count(std::numeric_limits<double>::quiet_NaN()), 0u);
  // This double is exactly 2^64, the smallest value that no longer fits.
  EXPECT_EQ(saturating_count(1.8446744073709552e19), kMax);
}

TEST(LoopPassStarts, StartAtTheClipThenEveryLoopFromTheFirstPassEnd) {
  EXPECT_EQ(loop_pass_starts(16, 24, 8, 3), (std::vector<double>{16, 24, 32}));
  // The first pass lasts only 4 beats here; the later ones are full loops of 8.
  EXPECT_EQ(loop_pass_starts(16, 20, 8, 4), (std::vector<double>{16, 20, 28, 36}));
  EXPECT_EQ(loop_pass_starts(0, 1, 1, kMax).size(), 32u);
  EXPECT_EQ(loop_pass_starts(16, 24, 8, 1), (std::vector<double>{16}));
}

TEST(PlayedNotes, TheWorkedLoopExample) {
  const std::vector<Note> notes{note_at(2)};
  const auto played = played_notes(notes, 16, 24, 0, LoopPair{0, 8}, std::nullopt);
  EXPECT_EQ(times_of(played), (std::vector<double>{18, 26, 34}));
  // The first pass ends at 24: 18 lies before it, 26 gives floor(0.25) + 2 = 2 and 34 gives
  // floor(1.25) + 2 = 3.
  const std::uint64_t passes[] = {1, 2, 3};
  for (std::size_t i = 0; i < played.size(); ++i) {
    EXPECT_EQ(pass_of(played[i].first, 24, 8, 0, LoopPair{0, 8}), passes[i]);
  }
  EXPECT_EQ(times_of(played_notes(notes, 16, 24, 0, LoopPair{0, 8}, std::pair{24.0, 32.0})),
            (std::vector<double>{26}));

  const std::vector<Note> mid_loop{note_at(2), note_at(6)};
  // From marker 4 the note at 6 comes first, at 18; the note at 2 waits for the second pass, which
  // starts at 20.
  const auto from_four = played_notes(mid_loop, 16, 24, 4, LoopPair{0, 8}, std::nullopt);
  ASSERT_FALSE(from_four.empty());
  EXPECT_EQ(from_four[0].first, 18);
  EXPECT_EQ(from_four[0].second.start, 6);
  EXPECT_EQ(pass_of(18, 20, 8, 4, LoopPair{0, 8}), 1u);
  EXPECT_EQ(from_four[1].first, 22);
  EXPECT_EQ(pass_of(22, 20, 8, 4, LoopPair{0, 8}), 2u);
}

TEST(PlayedNotes, SkipsSilentNotesSortsByTimeThenPitchAndStopsAt257) {
  const std::vector<Note> notes{note_at(1, 67), note_at(1, 64), note_at(0.5, 72),
                                note_at(0, 50, true), note_at(0, 51, false, 0.0)};
  const auto played = played_notes(notes, 0, 4, 0, std::nullopt, std::nullopt);
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].second.pitch, 72);
  EXPECT_EQ(played[1].second.pitch, 64);
  EXPECT_EQ(played[2].second.pitch, 67);

  // 1,000 soundings would fit in the clip, so it is the cap that ends the list.
  const std::vector<Note> looped{note_at(0)};
  EXPECT_EQ(played_notes(looped, 0, 1000, 0, LoopPair{0, 1}, std::nullopt).size(), 257u);
}

TEST(PlayedNotes, JumpsStraightToTheFirstPassInsideTheRange) {
  // Brute force over every pass agrees with the direct jump.
  const std::vector<Note> notes{note_at(0.1, 60), note_at(0.3, 62)};
  const LoopPair loop{0, 0.5};
  // Only 11 or 12 soundings of each note fall in these 5.7 beats, far below the cap, so the
  // brute-force list needs no cut.
  const std::pair range{1234.3, 1240.0};
  std::vector<double> expected;
  for (const auto& note : notes) {
    const auto soundings = sounding_times(note.start, 8, 5000, 0, loop);
    for (std::uint64_t k = 0; k < soundings->count; ++k) {
      const double t = soundings->at(k);
      if (range.first <= t && t < range.second) expected.push_back(t);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(times_of(played_notes(notes, 8, 5000, 0, loop, range)), expected);

  // A tiny loop over a long clip has ~10^18 passes: only the ones in range are visited.
  const std::vector<Note> one{note_at(0)};
  // The range spans about 1,000 periods, yet doubles near 5e5 lie about 6e-11 apart, so many
  // passes share one time and the cap ends the list.
  const auto far = played_notes(one, 0, 1e6, 0, LoopPair{0, 1e-12}, std::pair{5e5, 5e5 + 1e-9});
  EXPECT_FALSE(far.empty());
  EXPECT_LE(far.size(), 257u);
  for (const auto& [time, note] : far) {
    EXPECT_GE(time, 5e5);
    EXPECT_LT(time, 5e5 + 1e-9);
  }
}

}  // namespace
}  // namespace tools::clip_notes
