#include "tools/sample/profile_plan.hpp"

#include <gtest/gtest.h>

namespace tools::sample {
namespace {

SampleRead clip(double rate, std::vector<Interval> intervals, std::optional<bool> warping) {
  SampleRead read;
  read.sample_rate = rate;
  read.intervals = std::move(intervals);
  read.warping = warping;
  read.settings = ClipSettings{};
  return read;
}

TEST(ProfilePlan, StepsInTime) {
  EXPECT_EQ(std::get<Unavailable>(plan_without_live(clip(48000, {}, false))).reason,
            "region_unavailable");
  EXPECT_EQ(std::get<Unavailable>(plan_without_live(clip(48000, {{0, 1, 0, 91200}}, false))).reason,
            "region_too_short");
  EXPECT_TRUE(
      std::holds_alternative<OnBeats>(plan_without_live(clip(48000, {{0, 8, 0, 480000}}, true))));

  // 60 s at 48 kHz: 120 half seconds, twice 64 or more, so one-second steps.
  const auto minute =
      std::get<Steps>(plan_without_live(clip(48000, {{0, 1, 0, 2'880'000}}, false)));
  ASSERT_EQ(minute.segments.size(), 60u);
  EXPECT_EQ(minute.segments[1], (Segment{std::nullopt, 1.0, 48000, 96000}));

  // A Simpler steps in time even when warped; a second interval continues the stream.
  SampleRead simpler = clip(44100, {{0, 1, 44100, 132300}, {0, 1, 0, 44100}}, true);
  simpler.settings = SimplerSettings{};
  const auto steps = std::get<Steps>(plan_without_live(simpler));
  ASSERT_EQ(steps.segments.size(), 6u);
  EXPECT_EQ(steps.segments[4], (Segment{std::nullopt, 0.0, 88200, 110250}));
  EXPECT_EQ(steps.segments.back().end, 132300u);

  // A rate so small the arithmetic breaks down still gives a bounded plan.
  const auto tiny = std::get<Steps>(plan_without_live(clip(1e-320, {{0, 1, 0, 1e15}}, false)));
  EXPECT_LE(tiny.segments.size(), 65u);
}

TEST(ProfilePlan, BeatPositionsStayBelowSixtySix) {
  const auto dense = beat_positions({{0, 256, 0, 1}});
  ASSERT_EQ(dense.size(), 1u);
  EXPECT_EQ(dense[0].size(), 65u);  // 0, 4, ..., 252, 256
  EXPECT_EQ(dense[0][1], 4);
  const auto split = beat_positions({{0.5, 3.25, 0, 1}, {1, 2, 0, 1}});
  EXPECT_EQ(split, (std::vector<std::vector<double>>{{0.5, 1, 2, 3, 3.25}, {1, 2}}));
  // Positions are counted before any list is built: a huge interval costs nothing.
  const auto huge = beat_positions({{0, 1e18, 0, 1}});
  EXPECT_LE(huge[0].size(), 65u);
  EXPECT_EQ(beats_wire_text({{4, 4.5, 1.0 / 3}, {0.0000004}}), "4,4.5,0.333333,0");
}

TEST(ProfilePlan, BeatFramesBecomeSteps) {
  const SampleRead read = clip(44100, {{0, 4, 0, 88200}}, true);
  const std::vector<std::vector<double>> beats = {{0, 1, 2, 3, 4}};
  const std::vector<std::optional<double>> frames = {0, 22050, 44100, 66150, 88200};
  EXPECT_TRUE(ends_match(read, beats, frames));
  EXPECT_FALSE(ends_match(read, beats, {0, 22050, 44100, 66150, 88300}));
  EXPECT_TRUE(ends_match(read, beats, {std::nullopt, 1, 2, 3, std::nullopt}));

  const auto steps = std::get<Steps>(beat_segments(read, beats, frames, 44100));
  ASSERT_EQ(steps.segments.size(), 4u);
  EXPECT_EQ(steps.segments[2], (Segment{2.0, 1.0, 44100, 66150}));
  EXPECT_EQ(
      std::get<Unavailable>(beat_segments(read, beats, {0, std::nullopt, 2, 3, 4}, 44100)).reason,
      "beats_unmapped");
  // Frames that do not rise give no step.
  EXPECT_EQ(std::get<Steps>(beat_segments(read, beats, {0, 0, 44100, 44100, 88200}, 44100))
                .segments.size(),
            2u);
}

}  // namespace
}  // namespace tools::sample
