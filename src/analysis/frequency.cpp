/*
 * Turns interleaved audio into band shares, spectral centroids and an onset count. Spectrum::push
 * feeds the same frames to two Stft objects; each, once its window is full, is measured into a
 * power spectrum and slides on by one hop. The longer transform is summed into bands and an
 * overall centroid, the shorter one gives a flux value per frame and weighted sums per segment.
 * prime, if used, comes before the first push; finish comes once at the end, pads what is left,
 * divides the sums and picks the onsets.
 */
#include "analysis/frequency.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "analysis/clones.hpp"

namespace analysis::frequency {
namespace {

Band band_of(double hz) {
  if (hz < 60) return sub;
  if (hz < 250) return bass;
  if (hz < 500) return low_mid;
  if (hz < 2000) return mid;
  if (hz < 4000) return upper_mid;
  if (hz < 6000) return presence;
  return air;
}

// log(1 + x) in single precision, written without calls or branches so that
// a loop over it vectorises: the exponent comes from the bits, the mantissa's
// log from the Cephes polynomial, and Goldberg's correction keeps arguments
// far below one exact. NaN and infinity come back as they went in.
inline float log1p_float(float x) {
  const float u = 1.0f + x;
  const auto bits = std::bit_cast<std::uint32_t>(u);
  // u = 2^e * m with m in [sqrt(1/2), sqrt(2)).
  const std::uint32_t shifted = bits + (0x3f800000u - 0x3f3504f3u);
  // The offset added to the bits carries into the exponent field once the mantissa reaches
  // sqrt(2), so no branch is needed. For x = 1, u is 2: e comes out as 1, m as exactly 1 and f as
  // 0, leaving only the two e terms below.
  const float e = static_cast<float>(static_cast<std::int32_t>(shifted >> 23) - 127);
  const float m = std::bit_cast<float>((shifted & 0x007fffffu) + 0x3f3504f3u);
  const float f = m - 1.0f;
  const float z = f * f;
  float y = 7.0376836292e-2f;
  y = y * f - 1.1514610310e-1f;
  y = y * f + 1.1676998740e-1f;
  y = y * f - 1.2420140846e-1f;
  y = y * f + 1.4249322787e-1f;
  y = y * f - 1.6668057665e-1f;
  y = y * f + 2.0000714765e-1f;
  y = y * f - 2.4999993993e-1f;
  y = y * f + 3.3333331174e-1f;
  y = y * f * z;
  // log 2 is split in two: 0.693359375 has so few bits that its product with e is exact, and this
  // small remainder is added while y is still small.
  y += -2.12194440e-4f * e;
  y += -0.5f * z;
  const float log_u = f + y + 0.693359375f * e;
  // Both sides of each choice are computed, so the choices are selects.
  const float ratio = x / (u - 1.0f);
  const float corrected = u == 1.0f ? x : log_u * ratio;
  return x <= std::numeric_limits<float>::max() ? corrected : x;
}

// The log magnitudes of the bins of a power spectrum, bin 0 included.
// Cloned for AVX2, which runs the same operations eight floats at a time.
KELVARA_VECTOR_CLONES void log_magnitudes(const double* power, float* out, std::size_t n,
                                          std::size_t size) {
  // Dividing by the size makes levels comparable between transform lengths: a full-scale sine
  // centred on a bin has magnitude size / 4 under the window used here, which gives log(1 + 50),
  // about 3.93, at either size.
  const float scale = 200.0f / static_cast<float>(size);
  // The square root in single precision; no bin of real sound comes near the
  // cap, which only keeps the conversion finite (NaN passes, as std::min
  // lets it).
  for (std::size_t k = 0; k < n; ++k) {
    const double p = power[k];
    out[k] = static_cast<float>(1e38 < p ? 1e38 : p);
  }
  for (std::size_t k = 0; k < n; ++k) out[k] = log1p_float(scale * std::sqrt(out[k]));
}

void log_magnitudes(std::span<const double> power, std::size_t size, std::span<float> out) {
  log_magnitudes(power.data(), out.data(), std::min(power.size(), out.size()), size);
}

// The loops of a transform frame, cloned for AVX2 like the one above.
KELVARA_VECTOR_CLONES void apply_window(const float* samples, const float* window, float* out,
                                        std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) out[j] = samples[j] * window[j];
}

// power[k] += |bins[k]|^2, the bins as (re, im) pairs.
KELVARA_VECTOR_CLONES void add_power(const float* bins, double* power, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const float re = bins[2 * k];
    const float im = bins[2 * k + 1];
    power[k] += re * re + im * im;
  }
}

KELVARA_VECTOR_CLONES void deinterleave_pair(const float* frames, float* left, float* right,
                                             std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    left[i] = frames[2 * i];
    right[i] = frames[2 * i + 1];
  }
}

}  // namespace

// held_ starts at size - hop over zeroed buffers, so the first frame is whole after one hop of
// input, with silence before it.
Stft::Stft(std::size_t size, std::size_t hop, std::size_t channels)
    : size_(size),
      hop_(hop),
      channels_(channels),
      window_(size),
      window_sums_(size + 1, 0.0),
      capacity_(4 * size),
      buffers_(channels * capacity_, 0.0f),
      held_(size - hop),
      power_(size / 2 + 1, 0.0),
      fft_(size, false) {
  // A periodic Hann window, 0 at j = 0 and 1 at j = size / 2. window_sums_[j] is the sum of the
  // first j weights, so the stretch [lo, hi) weighs window_sums_[hi] - window_sums_[lo].
  for (std::size_t j = 0; j < size; ++j) {
    const double w =
        0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(j) / static_cast<double>(size));
    window_[j] = static_cast<float>(w);
    window_sums_[j + 1] = window_sums_[j] + window_[j];
  }
}

void Stft::make_room(std::size_t count) {
  if (start_ + held_ + count <= capacity_) return;
  for (std::size_t c = 0; c < channels_; ++c) {
    float* buffer = buffers_.data() + c * capacity_;
    std::memmove(buffer, buffer + start_, held_ * sizeof(float));
  }
  start_ = 0;
}

void Stft::append(const float* frames, std::size_t count) {
  make_room(count);
  float* to = buffers_.data() + start_ + held_;
  if (channels_ == 2) {
    deinterleave_pair(frames, to, to + capacity_, count);
  } else {
    for (std::size_t c = 0; c < channels_; ++c) {
      for (std::size_t i = 0; i < count; ++i) to[c * capacity_ + i] = frames[i * channels_ + c];
    }
  }
  held_ += count;
}

void Stft::pad_with_zeros() {
  make_room(size_ - held_);
  for (std::size_t c = 0; c < channels_; ++c) {
    float* buffer = buffers_.data() + c * capacity_ + start_;
    std::fill(buffer + held_, buffer + size_, 0.0f);
  }
  held_ = size_;
}

// Expects a whole frame: the window loop reads size_ samples from start_ whatever held_ says.
// Afterwards size - hop samples remain, so room() is one hop.
void Stft::measure() {
  std::fill(power_.begin(), power_.end(), 0.0);
  for (std::size_t c = 0; c < channels_; ++c) {
    apply_window(buffers_.data() + c * capacity_ + start_, window_.data(), fft_.real(), size_);
    fft_.run();
    add_power(reinterpret_cast<const float*>(fft_.bins()), power_.data(), power_.size());
  }
  const std::size_t dropped = std::min(hop_, held_);
  start_ += dropped;
  held_ -= dropped;
}

// With fewer than size_ frames the gap is filled with zeros at the front, so the newest frame
// still ends the window. No room is left, so measure must run before the next append.
void Stft::fill(std::span<const float> samples) {
  const std::size_t frames = channels_ == 0 ? 0 : samples.size() / channels_;
  const std::size_t taken = std::min(frames, size_);
  const std::size_t zeros = size_ - taken;
  start_ = 0;
  for (std::size_t c = 0; c < channels_; ++c) {
    float* buffer = buffers_.data() + c * capacity_;
    std::fill(buffer, buffer + zeros, 0.0f);
    for (std::size_t j = 0; j < taken; ++j) {
      buffer[zeros + j] = samples[(frames - taken + j) * channels_ + c];
    }
  }
  held_ = size_;
}

std::size_t size_a(std::uint32_t sample_rate) {
  const std::uint64_t scaled = static_cast<std::uint64_t>(sample_rate) * 8192 / 48000;
  return std::max<std::size_t>(2048, next_power_of_two(scaled));
}

std::size_t size_b(std::uint32_t sample_rate) {
  const std::uint64_t scaled = static_cast<std::uint64_t>(sample_rate) * 2048 / 44100;
  if (scaled == 0) return 256;
  std::uint64_t lower = 1;
  while (lower * 2 <= scaled) lower *= 2;
  // The nearer of the two surrounding powers of two, the upper on a tie. At 16000 Hz scaled is
  // 743: 1024 is 281 away and 512 only 231, so 512 is taken.
  const std::uint64_t upper = lower == scaled ? lower : lower * 2;
  const std::uint64_t nearest = (upper - scaled <= scaled - lower) ? upper : lower;
  return std::max<std::size_t>(256, nearest);
}

// Rounded up so that the gap covers at least 50 ms: a hop of 512 at 44100 Hz lasts 11.6 ms, and
// 4.31 hops become 5.
std::size_t min_gap(std::size_t hop_b, std::uint32_t sample_rate) {
  return static_cast<std::size_t>(
      std::ceil(0.05 / (static_cast<double>(hop_b) / static_cast<double>(sample_rate))));
}

std::vector<std::size_t> pick_onsets(std::span<const float> flux, std::size_t gap) {
  std::vector<std::size_t> onsets;
  float top = 0.0f;
  for (float v : flux) top = v > top ? v : top;
  if (flux.empty() || top <= 0.05f) return onsets;
  const float threshold = std::max(0.1f * top, 0.05f);
  const std::size_t n = flux.size();
  for (std::size_t i = 0; i < n; ++i) {
    const float v = flux[i];
    if (!(v >= threshold)) continue;
    bool highest = true;
    // Only a strictly higher value within three places rules v out. Equal neighbours both get
    // through, and the gap test below decides between them.
    for (std::size_t j = i >= 3 ? i - 3 : 0; j <= std::min(n - 1, i + 3); ++j) {
      if (flux[j] > v) {
        highest = false;
        break;
      }
    }
    if (!highest) continue;
    const std::size_t lo = i >= 16 ? i - 16 : 0;
    const std::size_t hi = std::min(n - 1, i + 16);
    double sum = 0;
    for (std::size_t j = lo; j <= hi; ++j) sum += flux[j];
    // The mean takes in up to 33 values, v included, so a lone peak passes but a bump on a plateau
    // fails: 1.0 amid 0.8s would need 1.21.
    if (!(v >= 1.5 * sum / static_cast<double>(hi - lo + 1))) continue;
    if (!onsets.empty() && i - onsets.back() < gap) continue;
    onsets.push_back(i);
  }
  return onsets;
}

Spectrum::Spectrum(std::uint32_t sample_rate, std::size_t channels, Segments segments)
    : channels_(channels),
      sample_rate_(sample_rate),
      a_(size_a(sample_rate), size_a(sample_rate) / 2, channels),
      b_(size_b(sample_rate), size_b(sample_rate) / 4, channels),
      previous_(size_b(sample_rate) / 2 + 1, 0.0f),
      levels_(previous_.size(), 0.0f),
      segments_(std::move(segments)),
      segment_sums_(segments_.size(), {0.0, 0.0}) {
  // Bands rise with the bin, so each band is one run of bins.
  const std::size_t bins = a_.size() / 2 + 1;
  band_ends_.fill(bins);
  // Going down from the top, each bin sets itself as the end of the bands below its own, so the
  // lowest such bin stays. At 44100 Hz bin 11 is 59.2 Hz and bin 12 is 64.6 Hz, so sub ends at 12.
  // A band without bins gets the previous band's end, an empty run.
  for (std::size_t k = bins; k-- > 0;) {
    const Band band =
        band_of(static_cast<double>(k) * sample_rate_ / static_cast<double>(a_.size()));
    for (std::size_t below = 0; below < band; ++below) band_ends_[below] = k;
  }
}

// Also leaves b_ holding the tail of these samples in place of zeros, so the first pushed frames
// overlap real sound. position_ stays 0, which keeps segment positions relative to the region.
void Spectrum::prime(std::span<const float> samples) {
  b_.fill(samples);
  b_.measure();
  log_magnitudes(b_.power(), b_.size(), previous_);
  previous_[0] = 0.0f;
}

void Spectrum::push(std::span<const float> samples) {
  if (channels_ == 0) return;
  const std::size_t whole = samples.size() / channels_;
  // Runs of frames up to the next frame either transform completes; the two
  // keep apart sums, so which of them measures first does not matter.
  for (std::size_t done = 0; done < whole;) {
    const std::size_t run = std::min({whole - done, a_.room(), b_.room()});
    const float* frames = samples.data() + done * channels_;
    a_.append(frames, run);
    b_.append(frames, run);
    done += run;
    position_ += run;
    if (a_.room() == 0) {
      a_.measure();
      record();
    }
    if (b_.room() == 0) {
      b_.measure();
      flux_.push_back(flux_of_last_b());
      // The frame's first sample, counted from the start of the region. It is negative while the
      // window still reaches back before it: 512 - 2048 = -1536 after the first hop at 44100 Hz.
      credit(static_cast<std::int64_t>(position_) - static_cast<std::int64_t>(b_.size()));
    }
  }
}

float Spectrum::flux_of_last_b() {
  log_magnitudes(b_.power(), b_.size(), levels_);
  const std::size_t n = std::min(levels_.size(), previous_.size());
  float flux = 0.0f;
  // Only rises count, and bin 0 is left out. With 0.0f as its first argument, std::max also turns
  // a NaN difference into 0.
  for (std::size_t k = 1; k < n; ++k) flux += std::max(0.0f, levels_[k] - previous_[k]);
  levels_[0] = 0.0f;
  levels_.swap(previous_);
  return flux;
}

void Spectrum::record() {
  const auto& power = a_.power();
  const double bin_hz = sample_rate_ / static_cast<double>(a_.size());
  // The sums in locals, each band's while its run of bins lasts, so that all
  // three stay in registers.
  double centroid_sum = centroid_sum_;
  double power_sum = power_sum_;
  std::size_t k = 1;
  for (std::size_t band = 0; band < band_count; ++band) {
    double band_sum = bands_[band];
    for (; k < band_ends_[band]; ++k) {
      const double p = power[k];
      band_sum += p;
      centroid_sum += static_cast<double>(k) * bin_hz * p;
      power_sum += p;
    }
    bands_[band] = band_sum;
  }
  centroid_sum_ = centroid_sum;
  power_sum_ = power_sum;
}

void Spectrum::credit(std::int64_t start) {
  if (segments_.empty()) return;
  const auto& power = b_.power();
  const double bin_hz = sample_rate_ / static_cast<double>(b_.size());
  double sum = 0, numerator = 0;
  for (std::size_t k = 1; k < power.size(); ++k) {
    sum += power[k];
    numerator += static_cast<double>(k) * bin_hz * power[k];
  }
  const std::int64_t size = static_cast<std::int64_t>(b_.size());
  const std::uint64_t end = static_cast<std::uint64_t>(std::max<std::int64_t>(0, start + size));
  const std::uint64_t floor = static_cast<std::uint64_t>(std::max<std::int64_t>(start, 0));
  // Frame starts only grow from call to call, so a segment that ends by this one can be passed for
  // good. This and the loop below rely on segments in ascending order.
  while (segment_cursor_ < segments_.size() && segments_[segment_cursor_].end <= floor) {
    ++segment_cursor_;
  }
  const auto& sums = b_.window_sums();
  // Offsets inside the frame, clamped to [0, size]; segment bounds may lie far
  // outside the int64 range of the frame start.
  auto offset = [&](std::uint64_t position) -> std::size_t {
    // A bound before the frame has to give 0 here: the unsigned subtraction below would wrap to a
    // huge value and be clamped to size.
    if (start >= 0 && position <= static_cast<std::uint64_t>(start)) return 0;
    const std::uint64_t from = start >= 0 ? position - static_cast<std::uint64_t>(start)
                                          : position + static_cast<std::uint64_t>(-start);
    return static_cast<std::size_t>(std::min<std::uint64_t>(from, b_.size()));
  };
  for (std::size_t i = segment_cursor_; i < segments_.size() && segments_[i].start < end; ++i) {
    const std::size_t lo = offset(segments_[i].start);
    const std::size_t hi = offset(segments_[i].end);
    if (hi <= lo) continue;
    // The share of the window's weight that lies in the segment. For a frame of 2048 starting at
    // -1536 and a segment from 0 to 22050, lo is 1536 and hi is 2048, and that last quarter weighs
    // only about 0.09.
    const double weight = (sums[hi] - sums[lo]) / sums[b_.size()];
    segment_sums_[i].first += weight * numerator;
    segment_sums_[i].second += weight * sum;
  }
}

SpectrumStats Spectrum::finish() {
  if (a_.held() > a_.size() - a_.hop()) {
    a_.pad_with_zeros();
    a_.measure();
    record();
  }
  if (b_.held() > b_.size() - b_.hop()) {
    // Read before the padding, which raises held() to the full size. After 300 frames at 44100 Hz
    // it is 1836, so the frame starts at 300 - 1836 = -1536.
    const std::size_t held = b_.held();
    b_.pad_with_zeros();
    b_.measure();
    flux_.push_back(flux_of_last_b());
    credit(static_cast<std::int64_t>(position_) - static_cast<std::int64_t>(held));
    // The padded frame only counts as an onset candidate when it is the only one.
    if (flux_.size() >= 2) flux_.pop_back();
  }

  SpectrumStats out;
  if (power_sum_ > 1e-9) {
    for (std::size_t band = 0; band < band_count; ++band) {
      out.band_shares[band] = Measure::number(bands_[band] / power_sum_, Reason::silent);
    }
    out.centroid_hz = Measure::number(centroid_sum_ / power_sum_, Reason::silent);
  }
  for (const auto& [numerator, power] : segment_sums_) {
    out.profile_centroid_hz.push_back(power > 1e-9
                                          ? Measure::number(numerator / power, Reason::silent)
                                          : Measure::because(Reason::silent));
  }
  out.onsets =
      pick_onsets(flux_, min_gap(b_.hop(), static_cast<std::uint32_t>(sample_rate_))).size();
  return out;
}

}  // namespace analysis::frequency
