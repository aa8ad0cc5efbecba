#pragma once

// The spectral half of an analysis: transform A (long frames, half overlap)
// for the band shares and the centroid; transform B (short frames, three
// quarters overlap) for the spectral flux that onsets are picked from and for
// each profile segment's centroid.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/fft.hpp"
#include "analysis/measure.hpp"
#include "analysis/segment.hpp"

namespace analysis::frequency {

// One short-time Fourier transform over interleaved multi-channel frames.
class Stft {
 public:
  Stft(std::size_t size, std::size_t hop, std::size_t channels);

  std::size_t size() const { return size_; }
  std::size_t hop() const { return hop_; }
  // Samples held per channel (all channels hold the same number).
  std::size_t held() const { return held_; }
  // Frames still to append before the held frame is whole.
  std::size_t room() const { return size_ - held_; }
  const std::vector<double>& power() const { return power_; }
  const std::vector<double>& window_sums() const { return window_sums_; }

  // Appends `count` <= room() interleaved frames.
  void append(const float* frames, std::size_t count);
  void pad_with_zeros();
  // Power per bin of the held frame, summed over the channels; then drops the
  // oldest `hop` samples.
  void measure();
  // Replaces the held samples with the last `size` frames of `samples`.
  void fill(std::span<const float> samples);

 private:
  // Moves the held samples to the front of each channel's buffer when
  // `count` more would not fit after them.
  void make_room(std::size_t count);

  std::size_t size_;
  std::size_t hop_;
  std::size_t channels_;
  std::vector<float> window_;
  std::vector<double> window_sums_;
  // Channel c at [c * capacity_, (c + 1) * capacity_); the held samples at
  // [start_, start_ + held_) of each. Dropping a hop moves `start_`, and the
  // samples move back to the front only when the end is reached.
  std::size_t capacity_;
  std::vector<float> buffers_;
  std::size_t start_ = 0;
  std::size_t held_;
  std::vector<double> power_;
  RealFft<float> fft_;
};

enum Band : std::size_t { sub, bass, low_mid, mid, upper_mid, presence, air, band_count };

struct SpectrumStats {
  std::array<Measure, band_count> band_shares{
      Measure::because(Reason::silent), Measure::because(Reason::silent),
      Measure::because(Reason::silent), Measure::because(Reason::silent),
      Measure::because(Reason::silent), Measure::because(Reason::silent),
      Measure::because(Reason::silent)};
  Measure centroid_hz = Measure::because(Reason::silent);
  std::uint64_t onsets = 0;
  std::vector<Measure> profile_centroid_hz;
};

std::size_t size_a(std::uint32_t sample_rate);
std::size_t size_b(std::uint32_t sample_rate);

// Frames of the onset curve that must separate two onsets (50 ms).
std::size_t min_gap(std::size_t hop_b, std::uint32_t sample_rate);
// Indices of the onsets in a spectral-flux curve.
std::vector<std::size_t> pick_onsets(std::span<const float> flux, std::size_t min_gap);

// Owned by the one analysis job that made it.
class Spectrum {
 public:
  Spectrum(std::uint32_t sample_rate, std::size_t channels, Segments segments);

  std::size_t onset_frame_size() const { return b_.size(); }
  // The frames just before the region, so its first flux value compares
  // against the sound that precedes it.
  void prime(std::span<const float> samples);
  void push(std::span<const float> samples);
  // Flushes both transforms; called once, at the end.
  SpectrumStats finish();

  const std::vector<float>& flux() const { return flux_; }

 private:
  void record();
  void credit(std::int64_t start);
  float flux_of_last_b();

  std::size_t channels_;
  double sample_rate_;
  Stft a_;
  Stft b_;
  std::vector<float> previous_;
  std::vector<float> levels_;  // the newest frame's, before it becomes previous_
  std::vector<float> flux_;
  Segments segments_;
  std::size_t segment_cursor_ = 0;
  std::vector<std::pair<double, double>> segment_sums_;  // centroid numerator, power
  std::array<double, band_count> bands_{};
  // One past the last bin of transform A in each band.
  std::array<std::size_t, band_count> band_ends_{};
  double centroid_sum_ = 0;
  double power_sum_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace analysis::frequency
