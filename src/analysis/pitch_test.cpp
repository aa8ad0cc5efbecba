/*
 * These tests drive the pitch code at three levels: the geometry derived from a sample rate, the
 * decision over hand-made frame verdicts, and whole synthetic signals pushed through a tracker.
 * The end-to-end cases build mono audio with `glide` or by hand and pass it to `track`, which
 * pushes it as one chunk and finishes. Exact outcomes are compared where a reason is expected,
 * tolerances where a frequency is estimated.
 */
#include "analysis/pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace analysis::pitch {
namespace {

// A tone whose frequency follows `hz_at(seconds)`, with three harmonics.
template <class F>
std::vector<float> glide(std::uint32_t rate, double seconds, F hz_at) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Phase is accumulated instead of computed from time, so a changing frequency bends the
    // waveform without jumps.
    phase += 2 * M_PI * hz_at(double(i) / rate) / rate;
    out[i] = static_cast<float>(0.4 * std::sin(phase) + 0.2 * std::sin(2 * phase) +
                                0.1 * std::sin(3 * phase));
  }
  return out;
}

Pitch track(std::uint32_t rate, const std::vector<float>& mono) {
  PitchTracker tracker(rate);
  tracker.push(mono, 1);
  // `finish` is rvalue-qualified and uses the tracker up, hence the move.
  return std::move(tracker).finish();
}

TEST(PitchTracker, GeometryFollowsTheRate) {
  struct Row {
    std::uint32_t rate, decimation;
    std::size_t longest, frame, fft, limit, shortest, hop;
  };
  // The lags scale with the working rate: 44100 / 30 = 1470 longest, 44100 / 4000 = 11 shortest,
  // and a 20 ms hop is 882. 96000 and 192000 reduce to 48000 and so share its remaining columns.
  const Row table[] = {
      {44100, 1, 1470, 2940, 4096, 8820, 11, 882}, {48000, 1, 1600, 3200, 4096, 9600, 12, 960},
      {96000, 2, 1600, 3200, 4096, 9600, 12, 960}, {192000, 4, 1600, 3200, 4096, 9600, 12, 960},
      {8000, 1, 267, 534, 1024, 1602, 2, 160},
  };
  for (const Row& row : table) {
    const Geometry g = Geometry::for_rate(row.rate);
    EXPECT_EQ(g.decimation, row.decimation) << row.rate;
    EXPECT_EQ(g.longest_lag, row.longest) << row.rate;
    EXPECT_EQ(g.frame_length, row.frame) << row.rate;
    EXPECT_EQ(g.fft_size, row.fft) << row.rate;
    EXPECT_EQ(g.history_limit, row.limit) << row.rate;
    EXPECT_EQ(g.shortest_lag, row.shortest) << row.rate;
    EXPECT_EQ(g.hop, row.hop) << row.rate;
  }
}

TEST(PitchTracker, DecisionOverFrames) {
  const Frame v440 = Voiced{440}, v880 = Voiced{880}, silent = Silent{}, odd = Inharmonic{};
  auto ap = [](double d) { return Frame{Aperiodic{d}}; };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    Pitch expected;
  };
  std::vector<Frame> sweep(4, Voiced{220});
  for (int i = 0; i < 8; ++i) sweep.push_back(v440);
  // Silent frames leave the vote: two voiced of three sounding frames win, while one of two does
  // not. Without a majority, a median difference of 0.5 or more means noise.
  const Case cases[] = {
      {"no frames", {}, Reason::region_too_short},
      {"only silent frames", {silent, silent}, Reason::silent},
      {"a voiced majority", {v440, v440, ap(0.9), silent}, Steady{440}},
      {"half voiced is no majority", {v440, odd}, Reason::polyphonic},
      {"half voiced, aperiodic decides", {v440, ap(0.5)}, Reason::noise},
      {"one aperiodic frame of 0.4999", {ap(0.4999)}, Reason::polyphonic},
      {"median difference of exactly 0.5", {ap(0.2), ap(0.5), ap(0.9)}, Reason::noise},
      {"a jump held to the end", sweep, Sweep{220, 440}},
      {"alternating octaves", {v440, v880, v440, v880, v440, v880, v440, v880}, Reason::unstable},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.frames), c.expected) << c.name;
}

TEST(PitchTracker, SpreadIsTenthToNinetiethPercentile) {
  // Sorted, the eleven values are 0 to 10, so the percentiles fall exactly on 1 and 9.
  const std::vector<double> values = {5, 1, 4, 2, 3, 10, 7, 6, 9, 8, 0};
  EXPECT_EQ(spread(values), 9 - 1);
  EXPECT_EQ(spread(std::vector<double>{3.0}), 0.0);
}

TEST(PitchTracker, TellsNotesFromEverythingElse) {
  std::mt19937 generator(11);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> noise(44100);
  for (float& v : noise) v = uniform(generator);

  auto steady = [](double hz) { return [hz](double) { return hz; }; };
  auto vibrato = [](double cents) {
    return [cents](double t) {
      return 440 * std::pow(2.0, cents * std::sin(2 * M_PI * 5 * t) / 1200);
    };
  };
  // One octave up in the first half second, passing about 311 Hz at 0.25 s, then held at 440.
  auto slide = [](double t) { return t < 0.5 ? 220 * std::pow(2.0, t / 0.5) : 440.0; };

  // 2000 samples are fewer than the 2940 of one frame, so nothing is analysed even though the
  // input is not silent.
  EXPECT_EQ(track(44100, std::vector<float>(2000, 0.3f)), Pitch{Reason::region_too_short});
  EXPECT_EQ(track(44100, std::vector<float>(44100, 0.0f)), Pitch{Reason::silent});
  EXPECT_EQ(track(44100, noise), Pitch{Reason::noise});
  // Swings of 60 cents each way must fail and 40 below must pass, which brackets the tolerance.
  EXPECT_EQ(track(44100, glide(44100, 1.5, vibrato(60))), Pitch{Reason::unstable});

  for (const auto& [rate, mono] : {std::pair{44100u, glide(44100, 1, steady(440))},
                                   std::pair{96000u, glide(96000, 1, steady(440))},
                                   std::pair{44100u, glide(44100, 1.5, vibrato(40))}}) {
    const Pitch got = track(rate, mono);
    // The assertion stops the test before `std::get` could throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<Steady>(got)) << rate;
    EXPECT_NEAR(1200 * std::log2(std::get<Steady>(got).hz / 440), 0, 45) << rate;
  }
  const Pitch swept = track(48000, glide(48000, 2, slide));
  ASSERT_TRUE(std::holds_alternative<Sweep>(swept));
  EXPECT_LT(std::get<Sweep>(swept).from_hz, 330);
  EXPECT_NEAR(std::get<Sweep>(swept).to_hz, 440, 3);
}

}  // namespace
}  // namespace analysis::pitch
