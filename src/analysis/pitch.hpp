#pragma once

// Whether a region has one clear pitch: a YIN-style difference function
// (computed with FFTs) every 20 ms on a mono mix reduced to at most 48 kHz,
// each candidate checked against the harmonics of a short spectrum, and one
// decision over all frames.

#include <array>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "analysis/fft.hpp"
#include "analysis/measure.hpp"

namespace analysis::pitch {

struct Silent {
  bool operator==(const Silent&) const = default;
};
struct Voiced {
  double hz;
  bool operator==(const Voiced&) const = default;
};
struct Aperiodic {
  double smallest_difference;
  bool operator==(const Aperiodic&) const = default;
};
struct Inharmonic {
  bool operator==(const Inharmonic&) const = default;
};
using Frame = std::variant<Silent, Voiced, Aperiodic, Inharmonic>;

// The 10th to 90th percentile spread of n >= 1 values.
double spread(std::span<const double> values);

// Decides the outcome from the analysed frames, in time order.
Pitch decide(std::span<const Frame> frames);

struct Geometry {
  std::uint32_t decimation;   // D
  double rate;                // r, the working rate
  std::size_t longest_lag;    // M
  std::size_t frame_length;   // W = 2M
  std::size_t fft_size;       // F
  std::size_t history_limit;  // C = 6M
  std::size_t shortest_lag;
  std::size_t hop;
  static Geometry for_rate(std::uint32_t sample_rate);
};

// Owned by the one analysis job that made it.
class PitchTracker {
 public:
  explicit PitchTracker(std::uint32_t sample_rate);

  const Geometry& geometry() const { return geometry_; }
  // One chunk of interleaved samples; a trailing partial frame is ignored.
  void push(std::span<const float> samples, std::size_t channels);
  const std::vector<Frame>& frames() const { return frames_; }
  Pitch finish() &&;

 private:
  // The frame ending at the newest sample, step by step.
  Frame analyse();
  // Fills energy_ with the frame's running sums of squares; answers the
  // first half's energy.
  double fill_energy(const double* x);
  // Fills difference_ with the cumulative-mean-normalised difference function.
  void fill_difference(const double* x, double e0);
  // The first lag under the voicing threshold, walked down to its local
  // minimum; none when no lag dips that low.
  std::optional<std::size_t> first_dip() const;
  double smallest_difference() const;
  // The dip's lag refined by a parabola through its neighbours.
  double refined_period(std::size_t tau) const;
  // The Hann-windowed spectrum of the last max(frame, six periods) samples.
  std::span<const std::complex<float>> harmonic_spectrum(double period);
  const std::vector<double>& window_of(std::size_t length);
  // Voiced, or inharmonic when a harmonic that should be there is missing.
  Frame judge(std::span<const std::complex<float>> bins, double period) const;
  RealFft<float>& plan(std::size_t size);

  Geometry geometry_;
  std::map<std::size_t, RealFft<float>> forward_plans_;
  RealFft<float> inverse_;
  // Working-rate mono samples; `start_` is the first live one, so trimming
  // the front is a moving index with an occasional compaction.
  std::vector<double> history_;
  std::size_t start_ = 0;
  std::vector<std::complex<float>> first_half_;  // the first half's spectrum
  std::vector<double> window_;
  // The last windows longer than a frame, replaced oldest first.
  std::array<std::vector<double>, 4> long_windows_;
  std::size_t next_long_window_ = 0;
  std::vector<double> energy_;
  std::vector<double> difference_;
  std::vector<double> running_;  // the difference function's running sum
  std::vector<Frame> frames_;
  double block_sum_ = 0;
  std::uint32_t block_count_ = 0;
  std::size_t next_at_;
};

}  // namespace analysis::pitch
