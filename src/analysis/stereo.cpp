/*
 * Accumulates left, right and cross energies of a stereo stream, once over the full band and once
 * after a low-pass at 150 Hz, and turns them into correlation and side-to-mid figures. `push` may
 * be called repeatedly: filter state and sums carry over between chunks. `finish` only reads the
 * sums and hands each band to `image`.
 */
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
  // Rounding can push the quotient just past 1 for identical channels, so it is clamped.
  correlation =
      Measure::number(std::clamp(lr / std::sqrt(ll * rr), -1.0, 1.0), Reason::silent_channel);
  // With mid = (L + R) / 2 and side = (L - R) / 2, both energies follow from the three sums. For
  // ll = rr = lr = 1, mid is 1 and side is 0; with lr = -1 they swap.
  const double mid = (ll + rr + 2 * lr) / 4;
  const double side = (ll + rr - 2 * lr) / 4;
  // Testing mid first keeps the division valid; testing side next keeps zero, or a slightly
  // negative rounding result, out of the logarithm.
  if (mid < floor) {
    side_to_mid = Measure::because(Reason::no_mid);
  } else if (side < floor) {
    side_to_mid = Measure::because(Reason::no_side);
  } else {
    side_to_mid = Measure::number(10.0 * std::log10(side / mid), Reason::no_side);
  }
}

}  // namespace

// Coefficients are divided by a0 here so that a step needs no division. The gain at 0 Hz is 1.
// `f0` must lie below half the sample rate.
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
  // Two Butterworth sections in series fall at 24 dB per octave and are 6 dB down at 150 Hz. Both
  // channels get the same filter, so it adds no phase difference between them.
  const Biquad section = Biquad::low_pass(sample_rate, 150.0, 1.0 / std::sqrt(2.0));
  left_[0] = left_[1] = right_[0] = right_[1] = section;
}

void Stereo::push(std::span<const float> samples) {
  // Left and right side by side in one register through their own sections,
  // each lane computing exactly what Biquad::step computes.
  using Pair = double __attribute__((vector_size(16)));
  struct Section {
    Pair b0, b1, b2, a1, a2, x1, x2, y1, y2;
  };
  auto load = [&](int i) {
    const Biquad& l = left_[i];
    const Biquad& r = right_[i];
    return Section{{l.b0, r.b0}, {l.b1, r.b1}, {l.b2, r.b2}, {l.a1, r.a1}, {l.a2, r.a2},
                   {l.x1, r.x1}, {l.x2, r.x2}, {l.y1, r.y1}, {l.y2, r.y2}};
  };
  // One step of a section, both channels at once; the section keeps its state.
  auto step = [](Section& section, Pair in) {
    const Pair out = section.b0 * in + section.b1 * section.x1 + section.b2 * section.x2 -
                     section.a1 * section.y1 - section.a2 * section.y2;
    // The older value must move first, or both delays would hold the newest sample.
    section.x2 = section.x1;
    section.x1 = in;
    section.y2 = section.y1;
    section.y1 = out;
    return out;
  };
  Section first = load(0), second = load(1);
  Pair squares = {ll_, rr_}, low_squares = {low_ll_, low_rr_};
  double lr = lr_, low_lr = low_lr_;
  // No half pair is carried to the next call, so chunks must split between pairs to keep left and
  // right in their lanes.
  const std::size_t pairs = samples.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const Pair in = {samples[2 * i], samples[2 * i + 1]};
    squares += in * in;
    lr += in[0] * in[1];
    const Pair mid = step(first, in);
    const Pair low = step(second, mid);
    low_squares += low * low;
    low_lr += low[0] * low[1];
  }
  auto store = [&](int i, const Section& section) {
    Biquad& l = left_[i];
    Biquad& r = right_[i];
    l.x1 = section.x1[0], r.x1 = section.x1[1];
    l.x2 = section.x2[0], r.x2 = section.x2[1];
    l.y1 = section.y1[0], r.y1 = section.y1[1];
    l.y2 = section.y2[0], r.y2 = section.y2[1];
  };
  // Without writing the state back, the next chunk would start the filters from stale history.
  store(0, first);
  store(1, second);
  ll_ = squares[0];
  rr_ = squares[1];
  lr_ = lr;
  low_ll_ = low_squares[0];
  low_rr_ = low_squares[1];
  low_lr_ = low_lr;
  frames_ += pairs;
}

StereoStats Stereo::finish() const {
  // The floor grows with length, as the sums do: a mean square of 1e-10 per frame, so 44100 frames
  // give 4.41e-6.
  const double floor = static_cast<double>(frames_) * 1e-10;
  StereoStats out;
  image(ll_, rr_, lr_, floor, out.correlation, out.side_to_mid_db);
  image(low_ll_, low_rr_, low_lr_, floor, out.below_150_hz_correlation,
        out.below_150_hz_side_to_mid_db);
  return out;
}

}  // namespace analysis
