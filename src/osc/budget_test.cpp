/*
 * Pins the exact cuts at and around each limit, where an error of one would show. Fixed examples
 * cover the zero, single and remainder cases, and a sweep over many track counts checks the rules
 * that the shrinking cut must keep for every one of them. The note tests compare floats exactly,
 * because the windows must meet the end of the span without a gap.
 */
#include "osc/budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace osc::budget {
namespace {

using Ranges = std::vector<TrackRange>;

TEST(Budget, TrackAndMixerChunks) {
  // Cost 3 per track gives 1792 / 3 = 597 tracks, rounded down.
  EXPECT_EQ(track_chunks(1000, 8, 3, 0), (Ranges{{0, 597}, {597, 1000}}));
  EXPECT_EQ(track_chunks(597, 0, 3, 0), (Ranges{{0, 597}}));
  EXPECT_EQ(track_chunks(0, 5, 3, 0), Ranges{});
  EXPECT_EQ(track_chunks(10, 4, 2, 1), (Ranges{{0, 10}}));                    // cost 6, size 298
  EXPECT_EQ(track_chunks(2000, 0, 0, 0), (Ranges{{0, 1792}, {1792, 2000}}));  // cost 1
  EXPECT_EQ(track_chunks(3, 0, 5000, 0), (Ranges{{0, 1}, {1, 2}, {2, 3}}));   // size 0 counts as 1
  EXPECT_EQ(mixer_chunks(700), (Ranges{{0, 331}, {331, 662}, {662, 700}}));
  EXPECT_EQ(mixer_chunks(331), (Ranges{{0, 331}}));
  EXPECT_EQ(mixer_chunks(0), Ranges{});
}

// The sweeps' cut: a reply's length names its range.
TEST(Budget, ShrinkingChunksNeverShareALength) {
  EXPECT_EQ(shrinking_chunks(700, 331), (Ranges{{0, 331}, {331, 661}, {661, 700}}));
  // 331 + 330 is exactly 661, so no third range follows; one track more, in the next case, opens
  // one.
  EXPECT_EQ(shrinking_chunks(661, 331), (Ranges{{0, 331}, {331, 661}}));
  EXPECT_EQ(shrinking_chunks(662, 331), (Ranges{{0, 331}, {331, 661}, {661, 662}}));
  EXPECT_EQ(shrinking_chunks(1000, 597), (Ranges{{0, 597}, {597, 1000}}));
  EXPECT_EQ(shrinking_chunks(10, 331), (Ranges{{0, 10}}));
  EXPECT_EQ(shrinking_chunks(0, 331), Ranges{});
  // Size 2 gives distinct lengths only up to 2 + 1 = 3 tracks; from there ranges of 1 repeat.
  EXPECT_EQ(shrinking_chunks(7, 2), (Ranges{{0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}))
      << "lengths stop shrinking at one track";
  EXPECT_EQ(shrinking_chunks(3, 0), (Ranges{{0, 1}, {1, 2}, {2, 3}})) << "size 0 counts as 1";
  EXPECT_EQ(track_chunk_size(8, 3, 0), 597u);
  EXPECT_EQ(track_chunk_size(4, 2, 1), 298u);
  EXPECT_EQ(track_chunk_size(0, 5000, 0), 1u);

  // Every count the link takes: the ranges tile the tracks, none longer than
  // the budget's chunk, no two of one length.
  for (std::uint32_t size : {kMixerChunkTracks, track_chunk_size(1, 3, 0)}) {
    // 10,000 stays well below 331 x 332 / 2 = 54,946, the point past which size 331 would start
    // repeating lengths of 1.
    for (std::uint32_t count = 0; count <= 10'000; ++count) {
      const Ranges ranges = shrinking_chunks(count, size);
      std::uint32_t next = 0;
      // Indexed by length, hence size + 1 slots for lengths 1 to size.
      std::vector<bool> lengths(size + 1, false);
      for (const TrackRange& range : ranges) {
        ASSERT_EQ(range.first, next);
        const std::uint32_t length = range.second - range.first;
        // Has to precede the lookup: it keeps the index within the vector, and a reversed range,
        // whose unsigned length wraps to a huge number, stops here.
        ASSERT_TRUE(length >= 1 && length <= size);
        ASSERT_FALSE(lengths[length]) << count << " tracks: two ranges of " << length;
        lengths[length] = true;
        next = range.second;
      }
      // Together with the check that each range starts where the last ended, this proves full
      // coverage without overlap.
      ASSERT_EQ(next, count);
    }
  }
}

TEST(Budget, ParameterWindows) {
  // The second number is a count, not an end: the last window starts at 280 and holds the
  // remaining 20.
  EXPECT_EQ(param_string_windows(300), (std::vector<ParamWindow>{{0, 140}, {140, 140}, {280, 20}}));
  EXPECT_EQ(param_string_windows(140), (std::vector<ParamWindow>{{0, 140}}));
  EXPECT_TRUE(param_string_windows(0).empty());
}

TEST(Budget, NoteWindowsCoverTheSpanExactly) {
  EXPECT_EQ(note_windows(298, 16.0f), (std::vector<NoteWindow>{{0, 16}}));
  // One note past the 298 a window holds is enough to halve the span.
  EXPECT_EQ(note_windows(299, 16.0f), (std::vector<NoteWindow>{{0, 8}, {8, 8}}));
  auto three = note_windows(597, 16.0f);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].start, 5.3333335f);
  EXPECT_EQ(three[2].start, 10.666667f);
  // Holds because the last length is taken from the span itself, not from the step.
  EXPECT_EQ(three[2].start + three[2].length, 16.0f);
  EXPECT_EQ(note_windows(5000, 0.0f), (std::vector<NoteWindow>{{0, 0}}));
  EXPECT_EQ(note_windows(5000, -1.0f), (std::vector<NoteWindow>{{0, 0}}));
  // 4768 is 16 x 298, so rounding up must not add a seventeenth window.
  EXPECT_EQ(note_windows(4768, 100.0f).size(), 16u);
}

TEST(Budget, NoteWindowsNeverCarryNaN) {
  for (float span :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    // One count below the 299-note threshold and one above it, so the check on the span must win
    // in both cases.
    for (std::uint32_t count : {10u, 5000u}) {
      auto windows = note_windows(count, span);
      ASSERT_EQ(windows.size(), 1u);
      EXPECT_EQ(windows[0], (NoteWindow{0, 0}));
    }
  }
}

}  // namespace
}  // namespace osc::budget
