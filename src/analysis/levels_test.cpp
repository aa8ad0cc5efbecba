#include "analysis/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace analysis::levels {
namespace {

LevelStats measure(std::uint32_t rate, std::uint64_t channels, const std::vector<float>& samples,
                   bool single_hit = false, Segments segments = {}) {
  Levels meter(rate, channels, std::move(segments));
  meter.push(samples);
  return std::move(meter).finish(single_hit);
}

TEST(Levels, FullScaleStartsAtMinusPointZeroOneDb) {
  const LevelStats stats = measure(48000, 1, {0.99884897f, -0.99884897f, 0.9988489f, 1.0f});
  EXPECT_EQ(stats.full_scale_samples, 3u);
}

TEST(Levels, EnvelopeBlocksAreWholeMillisecondsOfFrames) {
  // 1 ms blocks: 44 frames at 44.1 kHz, 8 at 8 kHz, 1 below 2 kHz. A loud
  // frame right after the leading silence shows where the block boundary is.
  const std::tuple<std::uint32_t, std::size_t> table[] = {
      {44100, 44}, {8000, 8}, {1999, 1}, {1000, 1}};
  for (const auto& [rate, block] : table) {
    std::vector<float> samples(block * 5, 0.0f);
    samples[block * 3] = 0.5f;
    const LevelStats stats = measure(rate, 1, samples);
    ASSERT_TRUE(stats.leading_silence_ms.has_value()) << rate;
    EXPECT_EQ(stats.leading_silence_ms.value(), 3.0) << rate;
    EXPECT_DOUBLE_EQ(stats.silent_share, 3.0 / 5.0) << rate;
  }
}

TEST(Levels, SilenceHasReasonsNotNumbers) {
  const LevelStats stats = measure(44100, 2, std::vector<float>(8820, 0.0f), true);
  EXPECT_EQ(stats.rms_dbfs, Measure::because(Reason::silent));
  EXPECT_EQ(stats.crest_db, Measure::because(Reason::silent));
  EXPECT_EQ(stats.true_peak_dbfs, Measure::because(Reason::silent));
  EXPECT_EQ(stats.leading_silence_ms, Measure::because(Reason::silent));
  EXPECT_EQ(stats.sample_peak_dbfs, std::vector<Measure>(2, Measure::because(Reason::silent)));
  EXPECT_EQ(stats.silent_share, 1.0);
  EXPECT_EQ(stats.full_scale_samples, 0u);
  EXPECT_FALSE(stats.attack_ms.has_value());
  EXPECT_FALSE(stats.tail.has_value());
}

TEST(Levels, NanSamplesNeverBecomeNumbers) {
  std::vector<float> samples(4410, 0.25f);
  samples[100] = std::numeric_limits<float>::quiet_NaN();
  const LevelStats stats = measure(44100, 1, samples);
  ASSERT_TRUE(stats.sample_peak_dbfs[0].has_value());
  EXPECT_NEAR(stats.sample_peak_dbfs[0].value(), 20 * std::log10(0.25), 1e-6);
  // The sum of squares is poisoned; its level is a reason, never NaN.
  EXPECT_FALSE(stats.rms_dbfs.has_value());
}

TEST(Levels, SineLevels) {
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
  }
  const LevelStats stats = measure(48000, 1, samples);
  EXPECT_NEAR(stats.rms_dbfs.value(), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.001);
  EXPECT_NEAR(stats.crest_db.value(), 20 * std::log10(std::sqrt(2.0)), 0.001);
  EXPECT_NEAR(stats.true_peak_dbfs.value(), 20 * std::log10(0.5), 0.01);
}

TEST(Levels, TruePeakFindsThePeakBetweenSamples) {
  // A sine at a quarter of the rate sampled 45 degrees off its peaks: every
  // sample is 0.5 * sqrt(2)/2 while the waveform reaches 0.5.
  std::vector<float> samples(4800);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(M_PI / 2 * double(i) + M_PI / 4));
  }
  const LevelStats stats = measure(48000, 1, samples);
  EXPECT_NEAR(stats.sample_peak_dbfs[0].value(), 20 * std::log10(0.5 * std::sqrt(0.5)), 1e-4);
  EXPECT_NEAR(stats.true_peak_dbfs.value(), 20 * std::log10(0.5), 0.05);
}

TEST(Levels, AttackAndTailOfASingleHit) {
  constexpr std::uint32_t rate = 1000;  // one frame per block: blocks are samples
  std::vector<float> hit(200, 0.0f);
  for (std::size_t i = 0; i < 20; ++i) hit[10 + i] = 0.05f * float(i + 1);  // rises to 1.0
  for (std::size_t i = 0; i < 50; ++i) hit[30 + i] = std::pow(0.8f, float(i));
  const LevelStats decayed = measure(rate, 1, hit, true);
  ASSERT_TRUE(decayed.attack_ms && decayed.tail);
  // Smoothing holds each value for ten blocks.
  EXPECT_EQ(*decayed.attack_ms, 16u);  // 0.1 at block 11, 0.9 at block 27
  EXPECT_EQ(decayed.tail->kind, Tail::Kind::exact);

  std::vector<float> ringing(200, 0.0f);
  for (std::size_t i = 0; i < 200; ++i) ringing[i] = i < 100 ? 0.0f : 1.0f - float(i - 100) / 200;
  const LevelStats still = measure(rate, 1, ringing, true);
  ASSERT_TRUE(still.tail);
  EXPECT_EQ(still.tail->kind, Tail::Kind::at_least);
  EXPECT_EQ(still.tail->ms, 100u);  // from the peak at block 100 to the end

  const LevelStats two_onsets = measure(rate, 1, ringing, false);
  EXPECT_FALSE(two_onsets.attack_ms || two_onsets.tail);
}

TEST(Levels, SegmentsTakeEachFrameOnce) {
  std::vector<float> samples(100);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i < 50 ? 0.1f : 0.5f;
  const Segments segments = {{0, 50}, {20, 20}, {40, 100}, {60, 70}};
  const LevelStats stats = measure(1000, 1, samples, false, segments);
  ASSERT_EQ(stats.profile_rms_dbfs.size(), 4u);
  EXPECT_NEAR(stats.profile_rms_dbfs[0].value(), 20 * std::log10(0.1), 1e-6);
  EXPECT_EQ(stats.profile_rms_dbfs[1], Measure::because(Reason::silent));  // empty
  // The overlap 40..50 went to the first segment, so the third has only 0.5s.
  EXPECT_NEAR(stats.profile_rms_dbfs[2].value(), 20 * std::log10(0.5), 1e-6);
  // Its frames were all taken by the earlier unfinished segment.
  EXPECT_EQ(stats.profile_rms_dbfs[3], Measure::because(Reason::silent));
}

TEST(Levels, ChunkingDoesNotChangeTheResult) {
  std::vector<float> samples(2 * 5000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.37 * double(i)) * 0.7f;
  Levels whole(8000, 2, {});
  whole.push(samples);
  Levels pieces(8000, 2, {});
  for (std::size_t at = 0; at < samples.size(); at += 6) {
    pieces.push(std::span(samples).subspan(at, std::min<std::size_t>(6, samples.size() - at)));
  }
  const LevelStats a = std::move(whole).finish(false);
  const LevelStats b = std::move(pieces).finish(false);
  EXPECT_EQ(a.true_peak_dbfs, b.true_peak_dbfs);
  EXPECT_EQ(a.rms_dbfs, b.rms_dbfs);
  EXPECT_EQ(a.silent_share, b.silent_share);
}

}  // namespace
}  // namespace analysis::levels
