#include "analysis/levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/clones.hpp"

namespace analysis::levels {
namespace {

// The 4x oversampling true-peak filter: the values a quarter, a half and three
// quarters of a sample after history[7], 16 taps each, oldest sample first.
// Row 3 is row 1 reversed; row 2 is symmetric.
constexpr float phase_taps[3][16] = {
    {-0.00066840206f, 0.004087248f, -0.011331194f, 0.023884408f, -0.0446794f, 0.08174839f,
     -0.16943245f, 0.89814866f, 0.29364422f, -0.114019305f, 0.060214657f, -0.032952093f,
     0.016814955f, -0.007155689f, 0.0019686706f, -0.0000699237f},
    {-0.000407749f, 0.0041265297f, -0.01286058f, 0.028467856f, -0.05434415f, 0.09903067f,
     -0.19432496f, 0.63050354f, 0.63050354f, -0.19432496f, 0.09903067f, -0.05434415f, 0.028467856f,
     -0.01286058f, 0.0041265297f, -0.000407749f},
    {-0.0000699237f, 0.0019686706f, -0.007155689f, 0.016814955f, -0.032952093f, 0.060214657f,
     -0.114019305f, 0.29364422f, 0.89814866f, -0.16943245f, 0.08174839f, -0.0446794f, 0.023884408f,
     -0.011331194f, 0.004087248f, -0.00066840206f},
};

constexpr float envelope_floor = 0.001f;  // -60 dBFS

Measure db_of_amplitude(double amplitude) {
  if (!(amplitude > 0)) return Measure::because(Reason::silent);
  return Measure::number(20.0 * std::log10(amplitude), Reason::silent);
}

Measure db_of_power(double mean_square) {
  if (!(mean_square > 0)) return Measure::because(Reason::silent);
  return Measure::number(10.0 * std::log10(mean_square), Reason::silent);
}

// NaN never raises a maximum.
inline float raise(float current, float candidate) {
  return candidate > current ? candidate : current;
}

// Eight floats side by side; the default build runs them as two SSE halves.
// Helpers take them by reference and are always inlined: an AVX2 clone and a
// default-built helper would pass them by value differently.
using Lanes = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load_lanes(Lanes& to, const float* from) {
  std::memcpy(&to, from, sizeof to);
}

// NaN raises no lane; -0 and 0 raise none either.
[[gnu::always_inline]] inline void raise_by_magnitude(Lanes& current, const Lanes& candidate) {
  const Lanes magnitude = candidate < 0 ? -candidate : candidate;
  current = magnitude > current ? magnitude : current;
}

// The largest magnitude among the three filter phases of `count` outputs,
// the first one's 16 taps at lane[0..16), or `peak` if that is larger. Eight
// outputs at a time sum their taps in registers, each in tap order, so the
// peak is the one a sample-by-sample filter finds. Cloned for AVX2, which
// runs the same operations eight floats at a time.
KELVARA_VECTOR_CLONES float filtered_peak(const float* lane, std::size_t count, float peak) {
  constexpr std::size_t taps = 16;
  constexpr std::size_t width = sizeof(Lanes) / sizeof(float);
  Lanes highest{};
  std::size_t i = 0;
  for (; i + width <= count; i += width) {
    Lanes y1{}, y2{}, y3{};
    for (std::size_t k = 0; k < taps; ++k) {
      Lanes h;
      load_lanes(h, lane + i + k);
      y1 += phase_taps[0][k] * h;
      y2 += phase_taps[1][k] * h;
      y3 += phase_taps[2][k] * h;
    }
    raise_by_magnitude(highest, y1);
    raise_by_magnitude(highest, y2);
    raise_by_magnitude(highest, y3);
  }
  for (; i < count; ++i) {
    float y1 = 0, y2 = 0, y3 = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      y1 += phase_taps[0][k] * lane[i + k];
      y2 += phase_taps[1][k] * lane[i + k];
      y3 += phase_taps[2][k] * lane[i + k];
    }
    peak = raise(peak, std::fabs(y1));
    peak = raise(peak, std::fabs(y2));
    peak = raise(peak, std::fabs(y3));
  }
  for (std::size_t j = 0; j < width; ++j) peak = raise(peak, highest[j]);
  return peak;
}

// Two interleaved channels: each frame's sum of squares and largest
// magnitude, each channel's peak raised, and the count of full-scale samples
// returned. Cloned for AVX2 like the filter above.
KELVARA_VECTOR_CLONES std::uint64_t measure_pairs(const float* samples, std::size_t frames,
                                                  double* sums, float* maxima, float* peaks) {
  std::uint64_t full_scale = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const float left = samples[2 * i], right = samples[2 * i + 1];
    const float left_magnitude = std::fabs(left), right_magnitude = std::fabs(right);
    full_scale += left_magnitude >= full_scale_threshold ? 1 : 0;
    full_scale += right_magnitude >= full_scale_threshold ? 1 : 0;
    maxima[i] = raise(raise(0.0f, left_magnitude), right_magnitude);
    sums[i] = (0.0 + static_cast<double>(left) * static_cast<double>(left)) +
              static_cast<double>(right) * static_cast<double>(right);
  }
  // The peaks four frames at a time: left in the even lanes, right in the odd.
  constexpr std::size_t width = sizeof(Lanes) / sizeof(float);
  Lanes highest{};
  std::size_t i = 0;
  for (; i + width <= 2 * frames; i += width) {
    Lanes four_frames;
    load_lanes(four_frames, samples + i);
    raise_by_magnitude(highest, four_frames);
  }
  for (; i < 2 * frames; ++i) peaks[i % 2] = raise(peaks[i % 2], std::fabs(samples[i]));
  for (std::size_t j = 0; j < width; ++j) peaks[j % 2] = raise(peaks[j % 2], highest[j]);
  return full_scale;
}

}  // namespace

Levels::Levels(std::uint32_t sample_rate, std::uint64_t channels, Segments segments)
    : channels_(channels),
      peaks_(channels, 0.0f),
      tails_(channels * (history_length - 1), 0.0f),
      block_frames_(std::max<std::uint64_t>(1, sample_rate / 1000)),
      segments_(std::move(segments)),
      segment_sums_(segments_.size(), {0.0, 0}) {}

void Levels::push(std::span<const float> samples) {
  if (channels_ == 0) return;
  const std::size_t whole = samples.size() / channels_;
  if (whole == 0) return;
  raise_true_peak(samples, whole);
  measure_frames(samples.data(), whole);
  for (std::size_t i = 0; i < whole; ++i) sum_squares_ += frame_sums_[i];
  credit_segments(whole);
  extend_envelope(whole);
  frames_ += whole;
}

void Levels::measure_frames(const float* samples, std::size_t whole) {
  frame_sums_.resize(whole);
  frame_maxima_.resize(whole);
  if (channels_ == 2) {
    full_scale_ +=
        measure_pairs(samples, whole, frame_sums_.data(), frame_maxima_.data(), peaks_.data());
    return;
  }
  const float* frame = samples;
  for (std::size_t i = 0; i < whole; ++i, frame += channels_) {
    float frame_max = 0.0f;
    double frame_sum = 0.0;
    for (std::uint64_t c = 0; c < channels_; ++c) {
      const float x = frame[c];
      const float magnitude = std::fabs(x);
      peaks_[c] = raise(peaks_[c], magnitude);
      if (magnitude >= full_scale_threshold) ++full_scale_;
      frame_max = raise(frame_max, magnitude);
      frame_sum += static_cast<double>(x) * static_cast<double>(x);
    }
    frame_sums_[i] = frame_sum;
    frame_maxima_[i] = frame_max;
  }
}

void Levels::credit_segments(std::size_t whole) {
  for (std::size_t i = 0; i < whole && segment_cursor_ < segments_.size(); ++i) {
    const std::uint64_t f = frames_ + i;
    while (segment_cursor_ < segments_.size()) {
      const StreamRange& segment = segments_[segment_cursor_];
      if (f < segment.end) {
        if (f >= segment.start) {
          segment_sums_[segment_cursor_].first += frame_sums_[i];
          segment_sums_[segment_cursor_].second += 1;
        }
        break;
      }
      ++segment_cursor_;
    }
  }
}

void Levels::extend_envelope(std::size_t whole) {
  for (std::size_t i = 0; i < whole;) {
    const std::size_t run = std::min<std::uint64_t>(whole - i, block_frames_ - block_count_);
    float block_max = block_max_;
    for (std::size_t j = i; j < i + run; ++j) block_max = raise(block_max, frame_maxima_[j]);
    block_max_ = block_max;
    i += run;
    block_count_ += run;
    if (block_count_ == block_frames_) {
      envelope_.push_back(block_max_);
      block_count_ = 0;
      block_max_ = 0.0f;
    }
  }
}

// Each channel in turn, its 15 earlier samples first in `lane_`, through the
// filter.
void Levels::raise_true_peak(std::span<const float> samples, std::size_t whole) {
  constexpr std::size_t before = history_length - 1;
  lane_.resize(before + whole);
  // Outputs whose 16 taps would reach before the first frame are skipped.
  const std::size_t first = frames_ >= before ? 0 : std::min<std::size_t>(before - frames_, whole);
  const std::size_t count = whole - first;
  for (std::uint64_t c = 0; c < channels_; ++c) {
    float* lane = lane_.data();
    float* tail = tails_.data() + c * before;
    std::copy(tail, tail + before, lane);
    for (std::size_t i = 0; i < whole; ++i) lane[before + i] = samples[i * channels_ + c];
    true_peak_ = filtered_peak(lane + first, count, true_peak_);
    std::copy(lane + whole, lane + whole + before, tail);
  }
}

LevelStats Levels::finish(bool single_hit) && {
  if (block_count_ > 0) envelope_.push_back(block_max_);

  // The loudest of the current and nine earlier blocks.
  std::vector<float> smoothed(envelope_.size());
  for (std::size_t i = 0; i < envelope_.size(); ++i) {
    float m = 0.0f;
    for (std::size_t j = i >= 9 ? i - 9 : 0; j <= i; ++j) m = raise(m, envelope_[j]);
    smoothed[i] = m;
  }

  LevelStats out;
  out.full_scale_samples = full_scale_;
  const double count = static_cast<double>(channels_) * static_cast<double>(frames_);
  const double mean_square = count > 0 ? sum_squares_ / count : 0.0;
  out.rms_dbfs = db_of_power(mean_square);

  float largest = 0.0f;
  for (float p : peaks_) largest = raise(largest, p);
  if (mean_square > 0 && largest > 0 && out.rms_dbfs.has_value()) {
    out.crest_db =
        Measure::number(20.0 * std::log10(largest) - out.rms_dbfs.value(), Reason::silent);
  }

  if (!smoothed.empty()) {
    const auto quiet =
        std::count_if(smoothed.begin(), smoothed.end(), [](float v) { return v < envelope_floor; });
    out.silent_share = static_cast<double>(quiet) / static_cast<double>(smoothed.size());
  }
  for (float p : peaks_) out.sample_peak_dbfs.push_back(db_of_amplitude(p));
  out.true_peak_dbfs = db_of_amplitude(std::max(true_peak_, largest));

  for (std::size_t i = 0; i < smoothed.size(); ++i) {
    if (smoothed[i] >= envelope_floor) {
      out.leading_silence_ms = Measure::number(static_cast<double>(i), Reason::silent);
      break;
    }
  }

  for (const auto& [sum, frames] : segment_sums_) {
    const double denominator = static_cast<double>(channels_) * static_cast<double>(frames);
    out.profile_rms_dbfs.push_back(frames > 0 ? db_of_power(sum / denominator)
                                              : Measure::because(Reason::silent));
  }

  if (single_hit && !smoothed.empty()) {
    std::size_t peak_at = 0;
    for (std::size_t i = 1; i < smoothed.size(); ++i) {
      if (smoothed[i] > smoothed[peak_at]) peak_at = i;
    }
    const float top = smoothed[peak_at];
    if (top >= envelope_floor) {
      auto first_reaching = [&](float level) {
        for (std::size_t i = 0; i <= peak_at; ++i) {
          if (smoothed[i] >= level) return i;
        }
        return peak_at;
      };
      out.attack_ms = first_reaching(0.9f * top) - first_reaching(0.1f * top);
      std::size_t last = peak_at;
      for (std::size_t i = peak_at; i < smoothed.size(); ++i) {
        if (smoothed[i] >= 0.001f * top) last = i;
      }
      if (last + 1 < smoothed.size()) {
        out.tail = Tail{Tail::Kind::exact, last + 1 - peak_at};
      } else {
        out.tail = Tail{Tail::Kind::at_least, smoothed.size() - peak_at};
      }
    }
  }
  return out;
}

}  // namespace analysis::levels
