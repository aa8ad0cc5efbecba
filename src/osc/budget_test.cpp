#include "osc/budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace osc::budget {
namespace {

using Ranges = std::vector<TrackRange>;

TEST(Budget, TrackAndMixerChunks) {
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

TEST(Budget, ParameterWindows) {
  EXPECT_EQ(param_string_windows(300), (std::vector<ParamWindow>{{0, 140}, {140, 140}, {280, 20}}));
  EXPECT_EQ(param_string_windows(140), (std::vector<ParamWindow>{{0, 140}}));
  EXPECT_TRUE(param_string_windows(0).empty());
}

TEST(Budget, NoteWindowsCoverTheSpanExactly) {
  EXPECT_EQ(note_windows(298, 16.0f), (std::vector<NoteWindow>{{0, 16}}));
  EXPECT_EQ(note_windows(299, 16.0f), (std::vector<NoteWindow>{{0, 8}, {8, 8}}));
  auto three = note_windows(597, 16.0f);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].start, 5.3333335f);
  EXPECT_EQ(three[2].start, 10.666667f);
  EXPECT_EQ(three[2].start + three[2].length, 16.0f);
  EXPECT_EQ(note_windows(5000, 0.0f), (std::vector<NoteWindow>{{0, 0}}));
  EXPECT_EQ(note_windows(5000, -1.0f), (std::vector<NoteWindow>{{0, 0}}));
  EXPECT_EQ(note_windows(4768, 100.0f).size(), 16u);
}

TEST(Budget, NoteWindowsNeverCarryNaN) {
  for (float span :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    for (std::uint32_t count : {10u, 5000u}) {
      auto windows = note_windows(count, span);
      ASSERT_EQ(windows.size(), 1u);
      EXPECT_EQ(windows[0], (NoteWindow{0, 0}));
    }
  }
}

}  // namespace
}  // namespace osc::budget
