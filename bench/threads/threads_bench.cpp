// Saving and loading one thread of 200 exchanges with long answers, as the
// page does after every change: threads::save (the thread file and the index,
// each flushed to the disk) and threads::load (the index rewritten, the file
// read and parsed). Prints the median and slowest time of each and the size
// of the thread file. Build it optimised for figures that mean something; run
// by hand:  build/bench/threads/threads_bench [rounds, default 50] [folder]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "figures.hpp"
#include "threads/store.hpp"

namespace {

using bench::Clock;
using bench::figures;
using bench::Figures;
using bench::ms_since;
namespace fs = std::filesystem;

threads::Thread long_thread() {
  threads::Thread thread;
  thread.saved_at = 1'800'000'000;
  thread.goal = "A darker, wider second drop that still hits as hard as the first.";
  const std::string paragraph =
      "The **Bass** and the **Kick** share the lowest band from bar 33: the Bass's EQ Eight "
      "leaves everything below 60 Hz open while the Kick's Glue Compressor pumps it. "
      "Try a high-pass on the Bass at 45 Hz and listen from bar 33 for the Kick's start. ";
  for (int i = 0; i < 200; ++i) {
    threads::Exchange exchange;
    exchange.question = "Why does the drop at bar " + std::to_string(33 + i) + " feel smaller?";
    std::string answer;
    while (answer.size() < 3000) answer += paragraph;
    exchange.answer = answer;
    exchange.turn_id = "0b6f3c1e-2f4a-4e8b-9c1d-" + std::to_string(100000000000 + i);
    exchange.move = "Bass, low end: high-pass at 45 Hz";
    exchange.tracks_read = std::vector<std::string>{"Bass", "Kick", "Pad"};
    exchange.account_id = "member-42";
    exchange.terms = std::vector<threads::Term>{{"High-pass", "cuts everything below a pitch"}};
    thread.exchanges.push_back(std::move(exchange));
  }
  for (int i = 0; i < 12; ++i) {
    thread.note.push_back(
        {"b" + std::to_string(i), "heard", "kick thumps more", 1'800'000'000, i % 2 == 0});
  }
  thread.next_bullet = 12;
  return thread;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const fs::path folder = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                          ("kelvara-threads-bench-" + std::to_string(std::random_device{}()));
  const threads::Thread thread = long_thread();

  std::vector<double> saves;
  std::vector<double> loads;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (auto saved = threads::save(folder, "set", "/music/set.als", thread); !saved.ok()) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      return 1;
    }
    saves.push_back(ms_since(start));
    start = Clock::now();
    auto loaded = threads::load(folder, "set", "/music/set.als", 1'800'000'001);
    if (!loaded.ok() || !loaded.value() || loaded.value()->exchanges.size() != 200) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    loads.push_back(ms_since(start));
  }
  const auto size = fs::file_size(folder / "thread-0.json");
  const Figures save_figures = figures(saves);
  const Figures load_figures = figures(loads);
  std::printf("thread of 200 exchanges: %ju bytes (%.1f KiB)\n", static_cast<std::uintmax_t>(size),
              size / 1024.0);
  std::printf("save: median %.2f ms, slowest %.2f ms over %d rounds\n", save_figures.median_ms,
              save_figures.slowest_ms, rounds);
  std::printf("load: median %.2f ms, slowest %.2f ms over %d rounds\n", load_figures.median_ms,
              load_figures.slowest_ms, rounds);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
