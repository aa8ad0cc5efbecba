/*
 * Checks the sizing rules, the onset picker and whole Spectrum runs on synthetic sound. The rule
 * tests compare tables of inputs with fixed results. The others push sines, silence or a single
 * click, call finish where they need the stats, and allow tolerances for what the window smears.
 * Many expected values hold only for the transform sizes and thresholds now in use.
 */
#include "analysis/frequency.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace analysis::frequency {
namespace {

// Each channel gets the same sine of amplitude 0.5, starting at phase 0.
std::vector<float> tone(std::uint32_t rate, std::size_t frames, double hz,
                        std::size_t channels = 1) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      out[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    }
  }
  return out;
}

TEST(Spectrum, TransformSizesFollowTheRate) {
  struct Row {
    std::uint32_t rate;
    std::size_t a, b, gap;
  };
  // At 11 Hz both sizes fall back to their minimum, and one hop of 64 frames already lasts 5.8 s,
  // so the gap is 1.
  const Row table[] = {{8000, 2048, 256, 7},     {16000, 4096, 512, 7},  {22050, 4096, 1024, 5},
                       {44100, 8192, 2048, 5},   {48000, 8192, 2048, 5}, {96000, 16384, 4096, 5},
                       {192000, 32768, 8192, 5}, {11, 2048, 256, 1}};
  for (const Row& row : table) {
    EXPECT_EQ(size_a(row.rate), row.a) << row.rate;
    EXPECT_EQ(size_b(row.rate), row.b) << row.rate;
    EXPECT_EQ(min_gap(row.b / 4, row.rate), row.gap) << row.rate;
  }
}

TEST(Spectrum, OnsetPicking) {
  struct Case {
    const char* name;
    std::vector<float> flux;
    std::size_t gap;
    std::vector<std::size_t> onsets;
  };
  std::vector<float> two_peaks(40, 0.0f);
  two_peaks[10] = two_peaks[13] = 1.0f;
  std::vector<float> bump_on_plateau(40, 0.8f);
  bump_on_plateau[20] = 1.0f;  // clears the threshold, not 1.5 x its neighbourhood's mean
  const Case cases[] = {
      {"quiet curve", {0.0f, 0.05f, 0.01f}, 5, {}},
      {"equal peaks closer than the gap", two_peaks, 5, {10}},
      {"equal peaks farther than the gap", two_peaks, 2, {10, 13}},
      {"a bump on a plateau", bump_on_plateau, 5, {}},
      // A value is never 1.5 x a mean that it alone makes up.
      {"a single value", {0.5f}, 5, {}},
      {"a higher neighbour within three", {0.0f, 0.6f, 0.0f, 0.0f, 1.0f, 0.0f}, 1, {4}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_onsets(c.flux, c.gap), c.onsets) << c.name;
}

TEST(Spectrum, HalfAWindowHoldsAHalfPlusOneOverN) {
  // The second half begins on the window's peak of 1, so it holds N/4 + 1/2 of a total of N/2,
  // which is a share of 1/2 + 1/N.
  Stft b(2048, 512, 1);
  const auto& sums = b.window_sums();
  EXPECT_NEAR((sums[2048] - sums[1024]) / sums[2048], 0.5 + 1.0 / 2048, 1e-12);
}

TEST(Spectrum, PureToneSitsInItsBand) {
  Spectrum spectrum(44100, 2, {});
  spectrum.push(tone(44100, 44100, 1000, 2));
  const SpectrumStats stats = spectrum.finish();
  EXPECT_GT(stats.band_shares[mid].value(), 0.99);
  EXPECT_NEAR(stats.centroid_hz.value(), 1000, 15);
  // The step from the leading zeros into the tone may itself count as one onset.
  EXPECT_LE(stats.onsets, 1u);
}

TEST(Spectrum, SilenceHasNoBandsAndNoOnsets) {
  Spectrum spectrum(48000, 1, {{0, 1000}});
  spectrum.push(std::vector<float>(48000, 0.0f));
  const SpectrumStats stats = spectrum.finish();
  EXPECT_EQ(stats.onsets, 0u);
  EXPECT_EQ(stats.centroid_hz, Measure::because(Reason::silent));
  for (const Measure& share : stats.band_shares) EXPECT_EQ(share, Measure::because(Reason::silent));
  EXPECT_EQ(stats.profile_centroid_hz, std::vector<Measure>{Measure::because(Reason::silent)});
}

TEST(Spectrum, ARegionShorterThanAHopStillGetsOneFrame) {
  Spectrum spectrum(44100, 1, {});
  // 300 frames are less than one hop of either transform (512 and 4096), so push measures nothing
  // and the only frame comes from the padding in finish.
  std::vector<float> click(300, 0.0f);
  click[100] = 0.9f;
  spectrum.push(click);
  const SpectrumStats stats = spectrum.finish();
  EXPECT_EQ(spectrum.flux().size(), 1u);  // the padded frame, kept as the only value
  EXPECT_EQ(stats.onsets, 0u);
  EXPECT_TRUE(stats.centroid_hz.has_value());
}

TEST(Spectrum, PreRollKeepsASustainedNoteFromCountingAsAnOnset) {
  // Both parts are cut from one continuous sine, so the phase runs on across the split and only
  // `fresh` sees a rise out of zeros.
  const std::vector<float> held = tone(44100, 8192, 220);
  const std::span<const float> before(held.data(), 4096);
  const std::span<const float> region(held.data() + 4096, 4096);
  Spectrum fresh(44100, 1, {});
  fresh.push(region);
  Spectrum primed(44100, 1, {});
  primed.prime(before);
  primed.push(region);
  ASSERT_FALSE(fresh.flux().empty());
  EXPECT_GT(fresh.flux().front(), 10 * primed.flux().front());
}

TEST(Spectrum, SegmentCentroidsFollowTheirSound) {
  std::vector<float> samples = tone(44100, 22050, 300);
  const std::vector<float> high = tone(44100, 22050, 3000);
  samples.insert(samples.end(), high.begin(), high.end());
  Spectrum spectrum(44100, 1, {{0, 22050}, {22050, 44100}});
  spectrum.push(samples);
  const SpectrumStats stats = spectrum.finish();
  ASSERT_EQ(stats.profile_centroid_hz.size(), 2u);
  // The tolerances are wide because a frame across the boundary at 22050 credits its mixed
  // spectrum to both segments, by window weight.
  EXPECT_NEAR(stats.profile_centroid_hz[0].value(), 300, 100);
  EXPECT_NEAR(stats.profile_centroid_hz[1].value(), 3000, 200);
}

}  // namespace
}  // namespace analysis::frequency
