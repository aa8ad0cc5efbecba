// Where a full analysis spends its time: the file decoded once into memory,
// then each meter fed the same chunks on its own, each timed as the best of
// RUNS passes. The shares say which measure to work on next.
//
//   measures_bench FILE [RUNS [MEASURE]]
//
// MEASURE (levels, spectrum, stereo or pitch) times that one alone, for a
// profiler's view of it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/decode.hpp"
#include "analysis/frequency.hpp"
#include "analysis/levels.hpp"
#include "analysis/pitch.hpp"
#include "analysis/stereo.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The chunk size the WAV decoder hands over.
constexpr std::size_t chunk_frames = 1024;

double best_of(int runs, const std::function<void()>& pass) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: measures_bench FILE [RUNS [MEASURE]]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  auto opened = analysis::decode::Source::open(argv[1]);
  if (!opened) return 1;
  const std::uint32_t rate = opened->sample_rate();
  const std::size_t channels = opened->channels();
  const std::uint64_t frames =
      std::min<std::uint64_t>(analysis::decode::max_region_frames, std::uint64_t{rate} * 600);
  const analysis::decode::Interval whole[] = {{0, frames}};

  std::vector<float> samples;
  const double decode = best_of(runs, [&] {
    samples.clear();
    auto source = analysis::decode::Source::open(argv[1]);
    if (!source) return;
    (void)source->stream(whole, analysis::decode::no_deadline, [&](std::span<const float> chunk) {
      samples.insert(samples.end(), chunk.begin(), chunk.end());
    });
  });
  const std::size_t step = chunk_frames * channels;
  auto feed = [&](auto&& push) {
    for (std::size_t at = 0; at < samples.size(); at += step) {
      push(std::span<const float>(samples).subspan(at, std::min(step, samples.size() - at)));
    }
  };

  struct Row {
    const char* name;
    double seconds;
  };
  std::vector<Row> rows = {{"decode", decode}};
  auto time = [&](const char* name, const std::function<void()>& pass) {
    if (wanted(name)) rows.push_back({name, best_of(runs, pass)});
  };
  time("levels", [&] {
    analysis::levels::Levels meter(rate, channels, {});
    feed([&](auto chunk) { meter.push(chunk); });
    (void)std::move(meter).finish(false);
  });
  time("spectrum", [&] {
    analysis::frequency::Spectrum spectrum(rate, channels, {});
    feed([&](auto chunk) { spectrum.push(chunk); });
    (void)spectrum.finish();
  });
  if (channels == 2) {
    time("stereo", [&] {
      analysis::Stereo stereo(rate);
      feed([&](auto chunk) { stereo.push(chunk); });
      (void)stereo.finish();
    });
  }
  time("pitch", [&] {
    analysis::pitch::PitchTracker tracker(rate);
    feed([&](auto chunk) { tracker.push(chunk, channels); });
    (void)std::move(tracker).finish();
  });
  double total = 0;
  for (const Row& row : rows) total += row.seconds;
  for (const Row& row : rows) {
    std::printf("%-9s %7.3f s  %5.1f %%\n", row.name, row.seconds, 100.0 * row.seconds / total);
  }
  std::printf("%-9s %7.3f s\n", "sum", total);
  return 0;
}
