/*
 * Checks where the mixer trim cuts, using tracks padded to an exact size. The expected budget
 * comes from the same helpers the trim uses, so the boundary cases follow any change to it.
 */
#include "tools/mixer/trim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/testing/padded.hpp"
#include "tools/trim.hpp"

namespace tools::mixer {
namespace {

TrackMix mix_of_size(std::int32_t track, std::size_t size) {
  TrackMix mix;
  mix.track = track;
  testing::pad_to(mix, mix.output, size);
  return mix;
}

// A kept track costs its size plus one. A first track of `budget - 1` therefore fills the budget
// exactly; at `budget - 101` it leaves 100 for a second that needs 101, and at `budget - 102` both
// fit.
TEST(MixerTrim, BoundaryOfTheFirstTrack) {
  const std::size_t budget = model_budget(record_size(MixerMap{}));
  constexpr std::size_t kSecond = 100;
  struct Case {
    std::size_t first_size;
    std::optional<std::int64_t> first_left_out;
    std::size_t kept;
  };
  for (const Case& c :
       {Case{budget, 0, 0}, Case{budget - 1, 1, 1}, Case{budget - kSecond - 1, 1, 1},
        Case{budget - kSecond - 2, std::nullopt, 2}, Case{budget / 2, std::nullopt, 2}}) {
    MixerMap map;
    map.tracks = {mix_of_size(0, c.first_size), mix_of_size(1, kSecond)};
    EXPECT_EQ(trim_for_model(map), c.first_left_out) << c.first_size;
    EXPECT_EQ(map.tracks.size(), c.kept) << c.first_size;
  }
}

TEST(MixerTrim, StopsAtTheFirstTrackThatDoesNotFitEvenIfLaterOnesWould) {
  MixerMap map;
  ChannelMix a_return;
  a_return.index = 0;
  a_return.name = "«A»";
  map.returns = {a_return};
  for (std::int32_t track = 0; track < 5; ++track) map.tracks.push_back(mix_of_size(track, 20'000));
  map.tracks.push_back(mix_of_size(5, 20'000));
  // Small enough for the space left, yet dropped, because the cut keeps the tracks contiguous.
  map.tracks.push_back(mix_of_size(6, 100));
  EXPECT_EQ(trim_for_model(map), 5);
  ASSERT_EQ(map.tracks.size(), 5u);
  EXPECT_EQ(map.tracks.back().track, 4);
  EXPECT_EQ(map.returns.size(), 1u);
}

TEST(MixerTrim, OversizedBaseLeavesEveryTrackOut) {
  MixerMap map;
  ChannelMix long_return;
  // The return's name alone leaves no room for even a 100-byte track, and returns are never
  // trimmed.
  long_return.name = std::string(110'000, 'r');
  map.returns = {long_return};
  map.tracks = {mix_of_size(3, 100), mix_of_size(4, 100)};
  EXPECT_EQ(trim_for_model(map), 3);
  EXPECT_TRUE(map.tracks.empty());

  // When all tracks fit, the map must come back unchanged.
  MixerMap small;
  small.tracks = {mix_of_size(3, 100)};
  const MixerMap before = small;
  EXPECT_EQ(trim_for_model(small), std::nullopt);
  EXPECT_EQ(small, before);

  MixerMap no_tracks;
  EXPECT_EQ(trim_for_model(no_tracks), std::nullopt);
  EXPECT_EQ(no_tracks, MixerMap{});
}

}  // namespace
}  // namespace tools::mixer
