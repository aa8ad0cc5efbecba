// The decoder path over arbitrary bytes: the container whitelist, FFmpeg's
// demuxers and decoders behind the custom AVIOContext, and every meter.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "analysis/analyse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the name whose extension hints the probe.
  static const char* const names[] = {"a.wav", "a.aiff", "a.mp3", "a.flac",
                                      "a.ogg", "a.m4a",  "a.aac", "a"};
  const char* name = names[data[0] % 8];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto source =
      analysis::decode::Source::open_bytes(analysis::decode::memory_source(bytes), name, deadline);
  if (!source) return 0;
  const analysis::decode::Interval intervals[] = {{100, 20000}, {0, 5000}};
  const analysis::Segments segments = {{0, 4000}, {2000, 30000}};
  (void)analysis::analyse_source(*source, intervals, segments, deadline);
  return 0;
}
