#pragma once

// Test signals made at test time, written as WAV and encoded into other
// containers with the reference tools, and the tools' answers read back.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace analysis::testing {

// Interleaved float samples with their layout.
struct Signal {
  std::uint32_t rate = 44100;
  std::uint32_t channels = 1;
  std::vector<float> samples;
  std::size_t frames() const { return samples.size() / channels; }
  float& at(std::size_t frame, std::uint32_t channel) {
    return samples[frame * channels + channel];
  }
};

inline Signal silence(std::uint32_t rate, std::uint32_t channels, std::size_t frames) {
  return Signal{rate, channels, std::vector<float>(frames * channels, 0.0f)};
}

inline Signal sine(std::uint32_t rate, std::size_t frames, double hz, double amplitude,
                   std::uint32_t channels = 1, double phase = 0.0) {
  Signal s = silence(rate, channels, frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v =
        static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(i) / rate + phase));
    for (std::uint32_t c = 0; c < channels; ++c) s.at(i, c) = v;
  }
  return s;
}

// A band-limited sawtooth (harmonics up to the Nyquist frequency).
inline Signal saw(std::uint32_t rate, std::size_t frames, double hz, double amplitude,
                  std::uint32_t channels = 1) {
  Signal s = silence(rate, channels, frames);
  const int harmonics = static_cast<int>(rate / 2 / hz);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = 0;
    for (int h = 1; h <= harmonics; ++h) v += std::sin(2 * M_PI * hz * h * double(i) / rate) / h;
    for (std::uint32_t c = 0; c < channels; ++c)
      s.at(i, c) = static_cast<float>(amplitude * 2 / M_PI * v);
  }
  return s;
}

inline Signal noise(std::uint32_t rate, std::size_t frames, double amplitude,
                    std::uint32_t channels = 1, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  Signal s = silence(rate, channels, frames);
  for (float& v : s.samples) v = static_cast<float>(amplitude) * uniform(generator);
  return s;
}

// Noise without its top octave (the band where true-peak interpolators
// differ), scaled to the given sample peak.
inline Signal soft_noise(std::uint32_t rate, std::size_t frames, double amplitude,
                         std::uint32_t channels = 1, unsigned seed = 9) {
  Signal s = noise(rate, frames, amplitude, channels, seed);
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (int pass = 0; pass < 4; ++pass) {
      float previous = 0;
      for (std::size_t i = 0; i < frames; ++i) {
        const float current = s.at(i, c);
        s.at(i, c) = 0.5f * (current + previous);  // a zero at the Nyquist frequency
        previous = current;
      }
    }
  }
  float peak = 0;
  for (float v : s.samples) peak = std::fmax(peak, std::fabs(v));
  for (float& v : s.samples) v *= static_cast<float>(amplitude) / peak;
  return s;
}

// Short decaying bursts starting at the given frames on silence.
inline Signal clicks(std::uint32_t rate, std::size_t frames, const std::vector<std::size_t>& at,
                     std::uint32_t channels = 1) {
  Signal s = silence(rate, channels, frames);
  for (std::size_t start : at) {
    for (std::size_t i = 0; i < rate / 50 && start + i < frames; ++i) {
      const float v = static_cast<float>(0.8 * std::exp(-double(i) / (rate / 400.0)) *
                                         std::sin(2 * M_PI * 1500.0 * double(i) / rate));
      for (std::uint32_t c = 0; c < channels; ++c) s.at(start + i, c) = v;
    }
  }
  return s;
}

// Writes 16-bit (or 32-bit float when `float_samples`) little-endian WAV.
inline void write_wav(const std::filesystem::path& path, const Signal& s,
                      bool float_samples = false) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint16_t bytes_per_sample = float_samples ? 4 : 2;
  const std::uint32_t data = static_cast<std::uint32_t>(s.samples.size() * bytes_per_sample);
  out.write("RIFF", 4);
  u32((float_samples ? 38 : 36) + data);
  out.write("WAVEfmt ", 8);
  u32(float_samples ? 18 : 16);
  u16(float_samples ? 3 : 1);
  u16(static_cast<std::uint16_t>(s.channels));
  u32(s.rate);
  u32(s.rate * s.channels * bytes_per_sample);
  u16(static_cast<std::uint16_t>(s.channels * bytes_per_sample));
  u16(static_cast<std::uint16_t>(bytes_per_sample * 8));
  if (float_samples) u16(0);  // no extension
  out.write("data", 4);
  u32(data);
  for (float v : s.samples) {
    if (float_samples) {
      out.write(reinterpret_cast<const char*>(&v), 4);
    } else {
      const double clamped = std::fmax(-1.0, std::fmin(32767.0 / 32768.0, double(v)));
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32768.0))));
    }
  }
}

// What a WAV of 16-bit samples holds after writing `s`: the values the
// reference tools will read.
inline Signal quantised(Signal s) {
  for (float& v : s.samples) {
    const double clamped = std::fmax(-1.0, std::fmin(32767.0 / 32768.0, double(v)));
    v = static_cast<float>(std::lround(clamped * 32768.0) / 32768.0);
  }
  return s;
}

// Runs a shell command; its standard output, or nothing when it failed.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

inline std::string shell_quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace analysis::testing
