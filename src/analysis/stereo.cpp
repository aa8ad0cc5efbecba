#include "analysis/stereo.hpp"

#include <algorithm>
#include <cmath>

namespace analysis {
namespace {

void image(double ll, double rr, double lr, double floor, Measure& correlation,
           Measure& side_to_mid) {
  // No energy at all (or no frames) is a silent channel too, never 0 / 0.
  if (ll < floor || rr < floor || !(ll > 0) || !(rr > 0)) {
    correlation = Measure::because(Reason::silent_channel);
    side_to_mid = Measure::because(Reason::silent_channel);
    return;
  }
  correlation =
      Measure::number(std::clamp(lr / std::sqrt(ll * rr), -1.0, 1.0), Reason::silent_channel);
  const double mid = (ll + rr + 2 * lr) / 4;
  const double side = (ll + rr - 2 * lr) / 4;
  if (mid < floor) {
    side_to_mid = Measure::because(Reason::no_mid);
  } else if (side < floor) {
    side_to_mid = Measure::because(Reason::no_side);
  } else {
    side_to_mid = Measure::number(10.0 * std::log10(side / mid), Reason::no_side);
  }
}

}  // namespace

Biquad Biquad::low_pass(double sample_rate, double f0, double q) {
  const double w0 = 2.0 * M_PI * f0 / sample_rate;
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  const double cw = std::cos(w0);
  Biquad b;
  b.b0 = (1.0 - cw) / 2.0 / a0;
  b.b1 = (1.0 - cw) / a0;
  b.b2 = b.b0;
  b.a1 = -2.0 * cw / a0;
  b.a2 = (1.0 - alpha) / a0;
  return b;
}

Stereo::Stereo(std::uint32_t sample_rate) {
  const Biquad section = Biquad::low_pass(sample_rate, 150.0, 1.0 / std::sqrt(2.0));
  left_[0] = left_[1] = right_[0] = right_[1] = section;
}

void Stereo::push(std::span<const float> samples) {
  const std::size_t pairs = samples.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const double l = samples[2 * i];
    const double r = samples[2 * i + 1];
    ll_ += l * l;
    rr_ += r * r;
    lr_ += l * r;
    const double low_l = left_[1].step(left_[0].step(l));
    const double low_r = right_[1].step(right_[0].step(r));
    low_ll_ += low_l * low_l;
    low_rr_ += low_r * low_r;
    low_lr_ += low_l * low_r;
    ++frames_;
  }
}

StereoStats Stereo::finish() const {
  const double floor = static_cast<double>(frames_) * 1e-10;
  StereoStats out;
  image(ll_, rr_, lr_, floor, out.correlation, out.side_to_mid_db);
  image(low_ll_, low_rr_, low_lr_, floor, out.below_150_hz_correlation,
        out.below_150_hz_side_to_mid_db);
  return out;
}

}  // namespace analysis
