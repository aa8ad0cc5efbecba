/*
 * Checks the whole analysis on small generated signals whose results can be worked out by hand,
 * and the errors it returns. The fixture writes a signal to a WAV file in its own temporary folder
 * and runs analyse on it without a deadline; the tests then compare single fields of the Stats.
 * Several cases pin down which Reason stands in where a value cannot be a number, and how regions
 * relate to the file's end and to stream order.
 */
#include "analysis/analyse.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/test_audio.hpp"
#include "common/temp_folder.hpp"

namespace analysis {
namespace {

using namespace analysis::testing;
using decode::Interval;

class Analyse : public ::testing::Test {
 protected:
  common::testing::TempFolder dir;

  std::string file(const std::string& name, const Signal& s) {
    write_wav(dir / name, s, true);
    return (dir / name).string();
  }
  // The intervals and segments are taken by value, so they live until analyse returns although it
  // sees the intervals only through a span.
  common::Result<Stats, AnalysisError> run(const std::string& path, std::vector<Interval> intervals,
                                           Segments segments = {}) {
    return analyse(path, intervals, segments, decode::no_deadline);
  }
};

TEST_F(Analyse, DigitalSilence) {
  auto stats = run(file("zero.wav", silence(44100, 2, 44100)), {{0, 44100}});
  ASSERT_TRUE(stats.ok());
  // The level of silence would be minus infinity, so these fields carry a reason. The silent share
  // is still a plain number, 1.0.
  const Measure silent = Measure::because(Reason::silent);
  EXPECT_EQ(stats->sample_peak_dbfs, std::vector<Measure>(2, silent));
  EXPECT_EQ(stats->rms_dbfs, silent);
  EXPECT_EQ(stats->crest_db, silent);
  EXPECT_EQ(stats->true_peak_dbfs, silent);
  EXPECT_EQ(stats->leading_silence_ms, silent);
  EXPECT_EQ(stats->silent_share, 1.0);
  EXPECT_EQ(stats->full_scale_samples, 0u);
  EXPECT_FALSE(stats->attack_ms || stats->tail);
  EXPECT_EQ(stats->onsets, 0u);
  EXPECT_EQ(stats->pitch, Pitch{Reason::silent});
  const auto& stereo = std::get<StereoStats>(stats->stereo);
  EXPECT_EQ(stereo, StereoStats{});  // "silent_channel" throughout
}

TEST_F(Analyse, StereoImage) {
  struct Case {
    const char* name;
    float right_gain;
    Measure side_to_mid;
    double correlation;
  };
  // The side is the difference of the channels and the mid their sum, so a gain of 1 leaves no
  // side and a gain of -1 no mid; either would make the ratio in dB infinite.
  const Case cases[] = {
      {"identical channels", 1.0f, Measure::because(Reason::no_side), 1.0},
      {"inverted channels", -1.0f, Measure::because(Reason::no_mid), -1.0},
      {"a silent channel", 0.0f, Measure::because(Reason::silent_channel), 0.0},
  };
  for (const Case& c : cases) {
    Signal s = noise(44100, 22050, 0.5, 2);
    // The right channel is an exact multiple of the left, so the side or the mid cancels to
    // exactly zero and not to a small remainder.
    for (std::size_t i = 0; i < s.frames(); ++i) s.at(i, 1) = c.right_gain * s.at(i, 0);
    auto stats = run(file("pair.wav", s), {{0, 22050}});
    ASSERT_TRUE(stats.ok()) << c.name;
    const auto& stereo = std::get<StereoStats>(stats->stereo);
    EXPECT_EQ(stereo.side_to_mid_db, c.side_to_mid) << c.name;
    EXPECT_EQ(stereo.below_150_hz_side_to_mid_db, c.side_to_mid) << c.name;
    // A silent channel has no power to normalise by, so its correlation is not checked as a
    // number.
    if (c.right_gain != 0.0f) {
      EXPECT_NEAR(stereo.correlation.value(), c.correlation, 1e-9) << c.name;
    }
  }

  // Left and right share half their power: correlation 0.5 and side 10*log10(1/3) below mid.
  Signal a = noise(44100, 44100, 0.4, 1, 1), b = noise(44100, 44100, 0.4, 1, 2);
  Signal pair = silence(44100, 2, 44100);
  for (std::size_t i = 0; i < 44100; ++i) {
    pair.at(i, 0) = (a.samples[i] + b.samples[i]) * 0.7071f;
    pair.at(i, 1) = a.samples[i];
  }
  auto stats = run(file("correlated.wav", pair), {{0, 44100}});
  ASSERT_TRUE(stats.ok());
  const auto& stereo = std::get<StereoStats>(stats->stereo);
  // With a and b of equal power P, the factor 0.7071 gives the left channel power P as well, and
  // the product with the right averages P * 0.7071. The correlation is thus about 0.707; the
  // tolerance allows for noise that is only nearly independent.
  EXPECT_NEAR(stereo.correlation.value(), std::sqrt(0.5), 0.02);
  EXPECT_TRUE(stereo.below_150_hz_correlation.has_value());
}

TEST_F(Analyse, MonoSource) {
  auto stats = run(file("mono.wav", sine(44100, 44100, 440, 0.5)), {{0, 44100}});
  ASSERT_TRUE(stats.ok());
  // The extra parentheses keep the macro from splitting its arguments at the comma between the
  // template arguments.
  EXPECT_EQ(stats->stereo, (std::variant<Reason, StereoStats>(Reason::mono_file)));
  EXPECT_EQ(stats->sample_peak_dbfs.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Steady>(stats->pitch));
  EXPECT_NEAR(std::get<Steady>(stats->pitch).hz, 440, 1);
}

TEST_F(Analyse, RegionAgainstTheFilesEnd) {
  const std::string path = file("short.wav", sine(8000, 8000, 440, 0.5));
  // The file has 8000 frames, so nothing is delivered, but the probe at frame 0 finds sound: the
  // region is at fault, not the decoder. An empty list of regions ends the same way.
  EXPECT_EQ(run(path, {{9000, 10000}}).error(), AnalysisError::file_shorter_than_region);
  EXPECT_EQ(run(path, {}).error(), AnalysisError::file_shorter_than_region);

  // Of 4000 + 1000 frames, 2000 + 1000 exist, so 2000 are short and the duration is that of the
  // 3000 delivered, 0.375 s.
  auto partial = run(path, {{6000, 10000}, {0, 1000}});
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->frames_short, 2000u);
  EXPECT_DOUBLE_EQ(partial->seconds, 3000.0 / 8000);
  EXPECT_NEAR(partial->onsets_per_second.value(), partial->onsets / partial->seconds, 1e-12);
}

TEST_F(Analyse, ProfileSegmentsFollowTheStream) {
  Signal s = sine(44100, 44100, 300, 0.1);
  // The second half rises from amplitude 0.1 to 1.0, which puts the halves 20 dB apart.
  for (std::size_t i = 22050; i < 44100; ++i) s.samples[i] *= 10;
  auto stats =
      run(file("steps.wav", s), {{22050, 44100}, {0, 22050}}, {{0, 22050}, {22050, 44100}});
  ASSERT_TRUE(stats.ok());
  ASSERT_EQ(stats->profile_rms_dbfs.size(), 2u);
  // Stream order: the loud half was played first.
  EXPECT_NEAR(stats->profile_rms_dbfs[0].value(), 20 * std::log10(1.0 / std::sqrt(2.0)), 0.01);
  EXPECT_NEAR(stats->profile_rms_dbfs[1].value(), 20 * std::log10(0.1 / std::sqrt(2.0)), 0.01);
  EXPECT_EQ(stats->profile_centroid_hz.size(), 2u);
}

TEST_F(Analyse, OneHitHasAttackAndTail) {
  // The click at frame 4410 comes 100 ms after the start, the leading silence expected below.
  auto stats = run(file("hit.wav", clicks(44100, 44100, {4410})), {{0, 44100}});
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->onsets, 1u);
  ASSERT_TRUE(stats->attack_ms && stats->tail);
  EXPECT_LE(*stats->attack_ms, 2u);
  EXPECT_EQ(stats->tail->kind, Tail::Kind::exact);
  EXPECT_NEAR(stats->leading_silence_ms.value(), 100, 1);
}

TEST_F(Analyse, ErrorsOfTheSourceComeThrough) {
  EXPECT_EQ(run((dir / "none.wav").string(), {{0, 10}}).error(), AnalysisError::file_missing);
  const std::string path = file("ok.wav", sine(48000, 4800, 440, 0.5));
  // One frame more than 600 s at 48000 Hz. The file holds only 4800 frames, yet the error names
  // the region's length, not the short file.
  const Interval long_region[] = {{0, 28'800'001}};
  EXPECT_EQ(analyse(path, long_region, {}, decode::no_deadline).error(),
            AnalysisError::region_too_long);
  // A deadline already in the past makes the timeout certain, however fast the machine is.
  const auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  const Interval one[] = {{0, 10}};
  EXPECT_EQ(analyse(path, one, {}, past).error(), AnalysisError::analysis_timeout);
}

}  // namespace
}  // namespace analysis
