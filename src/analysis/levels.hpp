#pragma once

// The level side of an analysis: sample and 4x true peaks, RMS and crest, a
// 1 ms peak envelope with its silence, attack and tail, and the RMS of each
// profile segment.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/measure.hpp"
#include "analysis/segment.hpp"

namespace analysis::levels {

// A sample at or above this (-0.01 dBFS in single precision) is full scale.
inline constexpr float full_scale_threshold = 0.99884897f;

struct LevelStats {
  std::optional<std::uint64_t> attack_ms;
  std::optional<Tail> tail;
  std::vector<Measure> sample_peak_dbfs;
  std::vector<Measure> profile_rms_dbfs;
  Measure true_peak_dbfs = Measure::because(Reason::silent);
  std::uint64_t full_scale_samples = 0;
  Measure rms_dbfs = Measure::because(Reason::silent);
  Measure crest_db = Measure::because(Reason::silent);
  double silent_share = 1.0;
  Measure leading_silence_ms = Measure::because(Reason::silent);
};

// Owned by the one analysis job that made it; never shared.
class Levels {
 public:
  Levels(std::uint32_t sample_rate, std::uint64_t channels, Segments segments);

  // One decoded chunk, interleaved; a trailing partial frame is ignored.
  void push(std::span<const float> samples);
  // `single_hit`: the onset picker found exactly one onset.
  LevelStats finish(bool single_hit) &&;

 private:
  void raise_true_peak(std::span<const float> samples, std::size_t whole);
  // Fills frame_sums_ and frame_maxima_; raises the peaks and the full-scale count.
  void measure_frames(const float* samples, std::size_t whole);
  void credit_segments(std::size_t whole);
  void extend_envelope(std::size_t whole);

  static constexpr std::size_t history_length = 16;  // the true-peak filter's taps
  std::uint64_t channels_;
  std::vector<float> peaks_;
  // Per channel, the last 15 samples, oldest first, channel after channel.
  std::vector<float> tails_;
  // One channel's samples of a chunk after its last 15; reused chunk to chunk.
  std::vector<float> lane_;
  // Each frame's sum of squares and largest magnitude, for one chunk.
  std::vector<double> frame_sums_;
  std::vector<float> frame_maxima_;
  std::vector<float> envelope_;
  std::uint64_t full_scale_ = 0;
  double sum_squares_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t block_frames_;
  Segments segments_;
  std::size_t segment_cursor_ = 0;
  std::vector<std::pair<double, std::uint64_t>> segment_sums_;
  float true_peak_ = 0;
  std::uint64_t block_count_ = 0;
  float block_max_ = 0;
};

}  // namespace analysis::levels
