// Times a full analysis of a whole file on one thread: decode, levels, true
// peak, stereo, spectrum, onsets and pitch.
//
//   analysis_bench FILE [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "analysis/analyse.hpp"

// Opens the file once just to learn its sample rate, turns that into one interval starting at
// frame 0, then runs the complete analysis over it RUNS times, timing each call from start to
// result. The fastest time is kept, while the figures printed beside it come from the last run.
// Bad usage exits with 2, a file that won't open or a failed analysis with 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_bench FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  auto opened = analysis::decode::Source::open(argv[1]);
  if (!opened) return 1;
  // The whole file, up to the longest region an analysis takes.
  const std::uint64_t frames = std::min<std::uint64_t>(analysis::decode::max_region_frames,
                                                       std::uint64_t{opened->sample_rate()} * 600);
  // Far above a real run in seconds, so the first pass replaces it.
  double best = 1e9;
  analysis::Stats stats;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const analysis::decode::Interval whole[] = {{0, frames}};
    auto result = analysis::analyse(argv[1], whole, {}, analysis::decode::no_deadline);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "analysis failed: %s\n",
                   std::string(analysis::code(result.error())).c_str());
      return 1;
    }
    stats = std::move(*result);
    best = std::min(best, seconds);
  }
  // An rms without a value prints as -999.0. A pitch that is neither Steady nor Sweep holds a
  // Reason, whose word is printed instead.
  std::printf(
      "analysis %.3f s (best of %d) for %.1f s of audio; rms %.2f dBFS, onsets %llu, pitch %s\n",
      best, runs, stats.seconds, stats.rms_dbfs.has_value() ? stats.rms_dbfs.value() : -999.0,
      static_cast<unsigned long long>(stats.onsets),
      std::holds_alternative<analysis::Steady>(stats.pitch) ? "steady"
      : std::holds_alternative<analysis::Sweep>(stats.pitch)
          ? "sweep"
          : std::string(analysis::reason_word(std::get<analysis::Reason>(stats.pitch))).c_str());
  return 0;
}
