/*
 * Converts one decoded FFmpeg frame to interleaved floats. `interleave` sizes the buffer, reduces
 * the format to its packed counterpart and picks the element type; `copy` then walks the planes or
 * the packed run, passing each sample through the matching `scaled` specialisation.
 */
#include "analysis/sample_format.hpp"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace analysis::decode {
namespace {

template <class T>
float scaled(T value);

template <>
float scaled(std::uint8_t value) {
  // Unsigned 8-bit audio is centred on 128: 0 gives -1, 128 gives 0 and 255 gives about 0.992.
  return static_cast<float>(value) / 128.0f - 1.0f;
}
template <>
float scaled(std::int16_t value) {
  return static_cast<float>(value) / 32768.0f;
}
template <>
float scaled(std::int32_t value) {
  // A double holds each 32-bit integer exactly, so only the final narrowing rounds; the largest
  // value becomes 1.0f.
  return static_cast<float>(static_cast<double>(value) / 2147483648.0);
}
template <>
float scaled(std::int64_t value) {
  return static_cast<float>(static_cast<double>(value) / 9223372036854775808.0);
}
template <>
float scaled(float value) {
  return value;
}
template <>
float scaled(double value) {
  return static_cast<float>(value);
}

// `channels` must match the frame's own count, as it selects the planes and sets the packed
// length.
template <class T>
void copy(const AVFrame& frame, std::size_t channels, bool planar, float* out) {
  const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
  if (planar) {
    for (std::size_t c = 0; c < channels; ++c) {
      // `extended_data` also reaches channels beyond the fixed `data` array.
      const T* plane = reinterpret_cast<const T*>(frame.extended_data[c]);
      for (std::size_t k = 0; k < frames; ++k) out[k * channels + c] = scaled<T>(plane[k]);
    }
  } else {
    const T* packed = reinterpret_cast<const T*>(frame.extended_data[0]);
    for (std::size_t i = 0; i < frames * channels; ++i) out[i] = scaled<T>(packed[i]);
  }
}

}  // namespace

bool interleave(const AVFrame& frame, std::size_t channels, std::vector<float>& out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const std::size_t needed = static_cast<std::size_t>(frame.nb_samples) * channels;
  // After a longer frame, old samples remain past `needed`, so callers must count by the frame and
  // not by `out.size()`.
  if (out.size() < needed) out.resize(needed);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      copy<std::uint8_t>(frame, channels, planar, out.data());
      return true;
    case AV_SAMPLE_FMT_S16:
      copy<std::int16_t>(frame, channels, planar, out.data());
      return true;
    case AV_SAMPLE_FMT_S32:
      copy<std::int32_t>(frame, channels, planar, out.data());
      return true;
    case AV_SAMPLE_FMT_S64:
      copy<std::int64_t>(frame, channels, planar, out.data());
      return true;
    case AV_SAMPLE_FMT_FLT:
      copy<float>(frame, channels, planar, out.data());
      return true;
    case AV_SAMPLE_FMT_DBL:
      copy<double>(frame, channels, planar, out.data());
      return true;
    default:
      // The buffer may have grown by now, but no sample was written.
      return false;
  }
}

}  // namespace analysis::decode
