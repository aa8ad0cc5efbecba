/*
 * Estimates the pitch of a stream by finding, frame by frame, the lag at which the signal best
 * repeats itself. Pushed samples are mixed to mono, averaged down to at most 48 kHz and kept in a
 * bounded history; whenever enough new ones have arrived, the newest frame is classed as silent,
 * aperiodic, inharmonic or voiced. A voiced verdict needs both a dip in the normalised difference
 * and a spectrum that agrees with that period. Finishing reduces the list of frame verdicts to a
 * steady note, a sweep or a reason. The steps of one frame share scratch buffers, so their order
 * matters.
 */
#include "analysis/pitch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/clones.hpp"

namespace analysis::pitch {
namespace {

// Mean square, so -50 dB relative to 1.0, or an RMS near 0.003.
constexpr double silence_mean_square = 1e-5;
// A normalised difference of 0 is a perfect repeat and 1 is no better than the shorter lags on
// average; a lag must fall below this to count as a period.
constexpr double voicing_threshold = 0.15;

std::size_t nearest_index(double position) {
  return static_cast<std::size_t>(std::round(position));
}

double cents(double hz) {
  return 1200.0 * std::log2(hz / 440.0);
}

double spread_of_cents(std::span<const double> hz) {
  std::vector<double> c;
  c.reserve(hz.size());
  for (double f : hz) c.push_back(cents(f));
  return spread(c);
}

// Takes its own copy, because decide still needs the caller's list in time order. The total order
// keeps the sort well defined even with a NaN among the values. The index must be below the size.
double sorted_at(std::vector<double> values, std::size_t index) {
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  return values[index];
}

// out[k] = conj(a[k]) * b[k], written out so that no check for infinities
// stands in the loop's way. Cloned for AVX2 like the loops below.
KELVARA_VECTOR_CLONES void conjugate_product(const std::complex<float>* a,
                                             const std::complex<float>* b, std::complex<float>* out,
                                             std::size_t n) {
  // The standard lays std::complex<float> out as a real and an imaginary float, so the arrays can
  // be read as plain pairs.
  const float* x = reinterpret_cast<const float*>(a);
  const float* y = reinterpret_cast<const float*>(b);
  float* z = reinterpret_cast<float*>(out);
  for (std::size_t k = 0; k < n; ++k) {
    const float a_re = x[2 * k], a_im = x[2 * k + 1];
    const float b_re = y[2 * k], b_im = y[2 * k + 1];
    z[2 * k] = a_re * b_re + a_im * b_im;
    z[2 * k + 1] = a_re * b_im - a_im * b_re;
  }
}

// The cumulative-mean-normalised difference d'(tau) for tau in [1, M] from
// the correlation (times F) and the frame's running energy. The differences
// and the ratios are computed apart from the running sum between them, so
// that only the sum is serial; each value is still the one the step-by-step
// loop gives. `running` holds M + 1 values of scratch.
KELVARA_VECTOR_CLONES void normalised_difference(const float* correlation, const double* energy,
                                                 double e0, std::size_t M, double F,
                                                 double* running, double* difference) {
  for (std::size_t tau = 1; tau <= M; ++tau) {
    const double r = correlation[tau] / F;
    // Expands the sum over j < M of (x[j] - x[j+tau])^2: the energy of the first half, plus that
    // of the half shifted by tau, minus twice their correlation. Rounding can push it slightly
    // below zero, hence the clamp.
    const double d = e0 + (energy[M + tau] - energy[tau]) - 2.0 * r;
    difference[tau] = 0.0 < d ? d : 0.0;  // std::max(0.0, d), NaN included
  }
  double sum = 0;
  for (std::size_t tau = 1; tau <= M; ++tau) {
    sum += difference[tau];
    running[tau] = sum;
  }
  difference[0] = 1.0;
  // A 32-bit lag (M is at most a few thousand), unlike a 64-bit unsigned
  // one, converts to double in vector registers.
  const auto lags = static_cast<std::int32_t>(M);
  for (std::int32_t tau = 1; tau <= lags; ++tau) {
    // Divides by the mean of the differences up to this lag. Differences 4 and 2 give 4*1/4 = 1
    // and 2*2/6 = 0.67.
    const double ratio = difference[tau] * static_cast<double>(tau) / running[tau];
    // A running sum of zero, as in a constant signal, gives 1.0, so such a lag is never taken for
    // a dip.
    difference[tau] = running[tau] > 0 ? ratio : 1.0;
  }
}

// x / divisor, as a product when the divisor is a power of two (exact).
class Divider {
 public:
  explicit Divider(double divisor)
      : divisor_(divisor),
        reciprocal_(1.0 / divisor),
        exact_(std::has_single_bit(static_cast<std::uint64_t>(divisor))) {}
  double operator()(double x) const { return exact_ ? x * reciprocal_ : x / divisor_; }

 private:
  double divisor_;
  double reciprocal_;
  bool exact_;
};

}  // namespace

// The distance from the 10th to the 90th percentile, so a few stray frames don't widen it. With 11
// values it is sorted[9] - sorted[1]. Needs at least one value, since the size minus one would
// wrap.
double spread(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  const double last = static_cast<double>(sorted.size() - 1);
  return sorted[nearest_index(0.9 * last)] - sorted[nearest_index(0.1 * last)];
}

// Lets the frames vote. Silent frames are left out of the count, so pauses don't weaken a note,
// and voiced frames need a strict majority: 6 of 10 is enough, 5 of 10 is not.
Pitch decide(std::span<const Frame> frames) {
  if (frames.empty()) return Reason::region_too_short;
  std::vector<double> voiced;
  std::vector<double> aperiodic;
  std::size_t inharmonic = 0;
  for (const Frame& frame : frames) {
    if (const auto* v = std::get_if<Voiced>(&frame)) voiced.push_back(v->hz);
    if (const auto* a = std::get_if<Aperiodic>(&frame)) aperiodic.push_back(a->smallest_difference);
    if (std::holds_alternative<Inharmonic>(frame)) ++inharmonic;
  }
  const std::size_t counted = voiced.size() + aperiodic.size() + inharmonic;
  if (counted == 0) return Reason::silent;
  if (2 * voiced.size() > counted) {
    if (spread_of_cents(voiced) <= 100) return Steady{sorted_at(voiced, voiced.size() / 2)};
    // The voiced frames are still in time order, so the two quarters are the start and the end of
    // the sound. With one to three frames a quarter is one frame.
    const std::size_t q = std::max<std::size_t>(1, voiced.size() / 4);
    const std::vector<double> first(voiced.begin(), voiced.begin() + q);
    const std::vector<double> last(voiced.end() - q, voiced.end());
    const double m1 = sorted_at(first, q / 2);
    const double m2 = sorted_at(last, q / 2);
    // A sweep must settle: its last quarter stays within 100 cents, and the medians lie more than
    // 100 cents apart in either direction. From 220 to 440 Hz is 1200 cents.
    if (spread_of_cents(last) <= 100 && std::fabs(1200.0 * std::log2(m1 / m2)) > 100) {
      return Sweep{m1, m2};
    }
    return Reason::unstable;
  }
  if (inharmonic >= aperiodic.size()) return Reason::polyphonic;
  // At least one aperiodic frame exists here, because the line above returned otherwise. A median
  // that came halfway to repeating suggests several notes rather than noise.
  return sorted_at(aperiodic, aperiodic.size() / 2) < 0.5 ? Reason::polyphonic : Reason::noise;
}

// Derives the sizes from the rate after decimation. At 96 kHz the decimation is 143999 / 48000 =
// 2, giving 48 kHz, lags from 12 (4 kHz) to 1600 (30 Hz), a frame of 3200, a history of 9600 and a
// hop of 960, or 20 ms.
Geometry Geometry::for_rate(std::uint32_t sample_rate) {
  Geometry g;
  g.decimation = std::max<std::uint32_t>(1, (sample_rate + 47999) / 48000);
  g.rate = static_cast<double>(sample_rate) / g.decimation;
  g.longest_lag = static_cast<std::size_t>(std::ceil(g.rate / 30.0));
  g.frame_length = 2 * g.longest_lag;
  g.fft_size = next_power_of_two(g.frame_length);
  g.history_limit = 6 * g.longest_lag;
  g.shortest_lag = std::max<std::size_t>(2, static_cast<std::size_t>(g.rate / 4000.0));
  g.hop = static_cast<std::size_t>(std::round(g.rate / 50.0));
  return g;
}

PitchTracker::PitchTracker(std::uint32_t sample_rate)
    : geometry_(Geometry::for_rate(sample_rate)),
      inverse_(geometry_.fft_size, true),
      first_half_(geometry_.fft_size / 2 + 1),
      window_(geometry_.frame_length),
      energy_(geometry_.frame_length + 1),
      difference_(geometry_.longest_lag + 1),
      running_(geometry_.longest_lag + 1),
      next_at_(geometry_.frame_length) {
  // The live part never exceeds one limit and the dead part before start_ is erased once it
  // reaches another, so pushing doesn't reallocate.
  history_.reserve(2 * geometry_.history_limit + 1);
  const double w = static_cast<double>(geometry_.frame_length);
  for (std::size_t i = 0; i < geometry_.frame_length; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / w);
  }
  plan(geometry_.fft_size);
}

// Builds a transform the first time its size is asked for and keeps it. Callers asking for the
// same size share its buffers, so a later run overwrites earlier bins.
RealFft<float>& PitchTracker::plan(std::size_t size) {
  auto found = forward_plans_.find(size);
  if (found == forward_plans_.end()) {
    found = forward_plans_.emplace(size, RealFft<float>(size, false)).first;
  }
  return found->second;
}

// Accepts chunks of any length: an unfinished decimation block is carried to the next call, and a
// trailing partial frame is dropped. Analysis depends on the history length alone, so chunk
// borders between whole frames don't move it.
void PitchTracker::push(std::span<const float> samples, std::size_t channels) {
  if (channels == 0) return;
  const std::size_t whole = samples.size() / channels;
  const float* frame = samples.data();
  // Dividing by a power of two is multiplying by its exact reciprocal: the
  // same result without a division's wait.
  const Divider per_channel(static_cast<double>(channels));
  const Divider per_block(static_cast<double>(geometry_.decimation));
  // The block's sum and count in registers; the analysis never reads them.
  double block_sum = block_sum_;
  std::uint32_t block_count = block_count_;
  for (std::size_t i = 0; i < whole; ++i, frame += channels) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
    block_sum += per_channel(sum);
    if (++block_count < geometry_.decimation) continue;
    history_.push_back(per_block(block_sum));
    block_sum = 0;
    block_count = 0;
    std::size_t length = history_.size() - start_;
    if (length != next_at_) continue;
    frames_.push_back(analyse());
    // Drops just enough old samples for the next hop to fit. At 48 kHz analyses run at lengths
    // 3200, 4160 and so on to 8960; then 320 samples go and the next runs at 9600. From there each
    // hop drops 960.
    const std::size_t excess = length + geometry_.hop > geometry_.history_limit
                                   ? length + geometry_.hop - geometry_.history_limit
                                   : 0;
    start_ += std::min(excess, length);
    length -= std::min(excess, length);
    next_at_ = length + geometry_.hop;
    // Erasing moves every live sample, so it waits until a whole limit of dead ones has gathered.
    if (start_ >= geometry_.history_limit) {
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
  }
  block_sum_ = block_sum;
  block_count_ = block_count;
}

// Classes the newest frame. Energy must be filled before the difference, and the difference before
// the dip search that reads it.
Frame PitchTracker::analyse() {
  const double* x = history_.data() + history_.size() - geometry_.frame_length;
  const double e0 = fill_energy(x);
  // Only the first half of the frame is tested, the part that the difference compares with its
  // shifted copies.
  if (e0 / static_cast<double>(geometry_.longest_lag) < silence_mean_square) return Silent{};
  fill_difference(x, e0);
  const std::optional<std::size_t> dip = first_dip();
  if (!dip) return Aperiodic{smallest_difference()};
  const double period = refined_period(*dip);
  return judge(harmonic_spectrum(period), period);
}

double PitchTracker::fill_energy(const double* x) {
  energy_[0] = 0;
  for (std::size_t h = 1; h <= geometry_.frame_length; ++h) {
    // A prefix sum, so the energy of any stretch is one subtraction.
    energy_[h] = energy_[h - 1] + x[h - 1] * x[h - 1];
  }
  return energy_[geometry_.longest_lag];
}

void PitchTracker::fill_difference(const double* x, double e0) {
  const std::size_t M = geometry_.longest_lag;
  const std::size_t W = geometry_.frame_length;
  const std::size_t F = geometry_.fft_size;

  // r(tau) = sum_{j<M} x_j x_{j+tau}, as conj(FFT(first half)) * FFT(frame).
  RealFft<float>& forward = plan(F);
  float* in = forward.real();
  std::copy(x, x + M, in);
  std::fill(in + M, in + F, 0.0f);
  forward.run();
  // Saved because the second run uses the same plan and overwrites these bins.
  std::copy(forward.bins(), forward.bins() + F / 2 + 1, first_half_.begin());
  in = forward.real();
  std::copy(x, x + W, in);
  std::fill(in + W, in + F, 0.0f);
  forward.run();
  conjugate_product(first_half_.data(), forward.bins(), inverse_.bins(), F / 2 + 1);
  inverse_.run();
  normalised_difference(inverse_.real(), energy_.data(), e0, M, static_cast<double>(F),
                        running_.data(), difference_.data());
}

// Takes the first dip below the threshold, not the deepest, since a period of 100 also dips at 200
// and 300. From there it walks down to the local minimum.
std::optional<std::size_t> PitchTracker::first_dip() const {
  const std::size_t M = geometry_.longest_lag;
  std::size_t tau = geometry_.shortest_lag;
  while (tau < M && !(difference_[tau] < voicing_threshold)) ++tau;
  if (tau >= M) return std::nullopt;
  while (tau + 1 < M && difference_[tau + 1] < difference_[tau]) ++tau;
  // Between the shortest lag and M - 1, so refined_period can read both neighbours.
  return tau;
}

double PitchTracker::smallest_difference() const {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t t = geometry_.shortest_lag; t < geometry_.longest_lag; ++t) {
    if (difference_[t] < smallest) smallest = difference_[t];
  }
  return smallest;
}

double PitchTracker::refined_period(std::size_t tau) const {
  const double a = difference_[tau - 1];
  const double b = difference_[tau];
  const double c = difference_[tau + 1];
  const double den = a - 2 * b + c;
  const double delta = std::fabs(den) <= 1e-12 ? 0.0 : std::clamp(0.5 * (a - c) / den, -1.0, 1.0);
  return static_cast<double>(tau) + delta;
}

const std::vector<double>& PitchTracker::window_of(std::size_t length) {
  if (length == geometry_.frame_length) return window_;
  // A steady low note asks for the same length frame after frame, and a
  // wavering one for a few lengths in turn: the last few are kept.
  for (const std::vector<double>& kept : long_windows_) {
    if (kept.size() == length) return kept;
  }
  // Overwrites the slots in turn, so a returned window holds only until later calls reuse its
  // slot.
  std::vector<double>& window = long_windows_[next_long_window_];
  next_long_window_ = (next_long_window_ + 1) % long_windows_.size();
  // cos(i * step) by the Chebyshev recurrence: a gliding note asks for a new
  // length nearly every frame, and cos() itself would dominate.
  window.resize(length);
  const double step = 2.0 * M_PI / static_cast<double>(length);
  const double twice_cos_step = 2.0 * std::cos(step);
  // The cosines at i = -1 and i = 0 start the recurrence. Length 4 gives cosines 1, 0, -1, 0 and a
  // window of 0, 0.5, 1, 0.5.
  double before = std::cos(-step), now = 1.0;
  for (std::size_t i = 0; i < length; ++i) {
    window[i] = 0.5 - 0.5 * now;
    const double next = twice_cos_step * now - before;
    before = now;
    now = next;
  }
  return window;
}

std::span<const std::complex<float>> PitchTracker::harmonic_spectrum(double period) {
  // At least six periods, at least the frame.
  const std::size_t W = geometry_.frame_length;
  const std::size_t live = history_.size() - start_;
  const std::size_t six = static_cast<std::size_t>(std::ceil(6.0 * period));
  // Six periods may exceed what the history holds yet. At 48 kHz a period of 100 keeps the 3200
  // frame; a period of 1000 asks for 6000 but gets 3200 on the first analysis.
  const std::size_t L = six < W ? W : std::min(six, live);
  const std::size_t G = L <= 1 ? 1 : next_power_of_two(L);
  const double* tail = history_.data() + history_.size() - L;
  const std::vector<double>& window = window_of(L);
  RealFft<float>& transform = plan(G);
  float* in = transform.real();
  for (std::size_t i = 0; i < L; ++i) in[i] = static_cast<float>(tail[i] * window[i]);
  std::fill(in + L, in + G, 0.0f);
  transform.run();
  // Views the plan's own buffer, so it must be read before that plan runs again.
  return {transform.bins(), G / 2 + 1};
}

// Checks the period against the spectrum. A clear fundamental is enough; without one, the next
// harmonics must all be present, as in a note whose fundamental is missing.
Frame PitchTracker::judge(std::span<const std::complex<float>> bins, double period) const {
  const double r = geometry_.rate;
  const double f0 = r / period;
  const std::size_t G = 2 * (bins.size() - 1);
  auto bin_power = [&](std::size_t k) { return static_cast<double>(std::norm(bins[k])); };
  double total = 0;
  // Leaves out the constant offset and the bin at half the rate.
  for (std::size_t k = 1; k < G / 2; ++k) total += bin_power(k);
  const double top_bin = static_cast<double>(G / 2) - 1.0;
  auto share = [&](int h) -> std::optional<double> {
    const double centre = static_cast<double>(G) * h * f0 / r;
    // Half a sample of error in the period moves the harmonic by this much, plus one bin of
    // margin. With G = 4096 and a period of 100, the first harmonic is at 40.96 with a reach of
    // 1.2, so bins 39 to 42 are summed.
    const double reach = 0.5 * centre / period + 1.0;
    // A harmonic beyond the spectrum is unknown, not absent, so it gives no share.
    if (centre + reach > top_bin) return std::nullopt;
    const auto lo = static_cast<std::size_t>(std::max(1.0, centre - reach));
    const auto hi = static_cast<std::size_t>(centre + reach);
    double sum = 0;
    for (std::size_t k = lo; k <= hi; ++k) sum += bin_power(k);
    return sum / total;
  };

  const std::optional<double> fundamental = share(1);
  if (fundamental && *fundamental >= 0.02) {
    double hz = f0;
    // One lag step at 20 samples is already 5 per cent of the pitch, so for short periods the
    // spectral peak gives the frequency instead.
    if (period < 20) {
      const double centre = f0 * static_cast<double>(G) / r;
      const double reach = 0.5 * centre / period + 1.0;
      // These limits keep peak - 1 and peak + 1 within the bins summed in the total.
      const double lo_edge = std::max(2.0, centre - reach);
      const double hi_edge = std::min(centre + reach, static_cast<double>(G / 2) - 2.0);
      if (lo_edge >= 0 && hi_edge >= 0 &&
          static_cast<std::size_t>(lo_edge) <= static_cast<std::size_t>(hi_edge)) {
        const auto lo = static_cast<std::size_t>(lo_edge);
        const auto hi = static_cast<std::size_t>(hi_edge);
        std::size_t peak = lo;
        for (std::size_t k = lo; k <= hi; ++k) {
          if (bin_power(k) >= bin_power(peak)) peak = k;
        }
        const double la = std::log(bin_power(peak - 1));
        const double lb = std::log(bin_power(peak));
        const double lc = std::log(bin_power(peak + 1));
        const double d = la - 2 * lb + lc;
        // A parabola through the log powers places the peak between bins, at most half a bin away.
        double shift = std::fabs(d) <= 1e-12 ? 0.0 : std::clamp(0.5 * (la - lc) / d, -0.5, 0.5);
        if (!std::isfinite(shift)) shift = 0.0;  // a bin of zero power
        hz = r * (static_cast<double>(peak) + shift) / static_cast<double>(G);
      }
    }
    return Voiced{hz};
  }
  for (int h = 2; h <= 7; ++h) {
    const std::optional<double> s = share(h);
    // One weak harmonic in range rejects the period, which may be only a common multiple of
    // several notes' periods.
    if (s && *s < 0.01) return Inharmonic{};
  }
  return Voiced{f0};
}

// Samples after the last analysis have no say. Input shorter than one frame leaves the list empty
// and gives region_too_short.
Pitch PitchTracker::finish() && {
  return decide(frames_);
}

}  // namespace analysis::pitch
