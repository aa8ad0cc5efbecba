#pragma once

// The stereo image of a two-channel region: correlation and side-to-mid
// ratio, over the full band and below 150 Hz.

#include <cstdint>
#include <span>

#include "analysis/measure.hpp"

namespace analysis {

struct StereoStats {
  Measure correlation = Measure::because(Reason::silent_channel);
  Measure side_to_mid_db = Measure::because(Reason::silent_channel);
  Measure below_150_hz_correlation = Measure::because(Reason::silent_channel);
  Measure below_150_hz_side_to_mid_db = Measure::because(Reason::silent_channel);
  bool operator==(const StereoStats&) const = default;
};

// A second-order low-pass section (RBJ cookbook), direct form I, in f64.
struct Biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  static Biquad low_pass(double sample_rate, double f0, double q);
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Owned by the one analysis job that made it.
class Stereo {
 public:
  explicit Stereo(std::uint32_t sample_rate);
  // Interleaved left/right pairs; a final odd sample is ignored.
  void push(std::span<const float> samples);
  StereoStats finish() const;

 private:
  Biquad left_[2];
  Biquad right_[2];
  double ll_ = 0, rr_ = 0, lr_ = 0;
  double low_ll_ = 0, low_rr_ = 0, low_lr_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace analysis
