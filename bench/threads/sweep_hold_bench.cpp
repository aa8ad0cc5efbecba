// How long a command that writes the configuration folder takes on the main
// thread while the start-up sweep clears a folder full of temporary files that
// killed saves left: 300,000 of them in the thread folder by default. The
// sweep is handed to a blocking thread as at start-up, then `set_experience`'s
// write (preferences.json) is timed at once and every 50 ms until it ends.
// Prints the slowest write, how long the sweep took, and exits 1 when a write
// took longer than the 500 ms a command may take. Build it optimised; run by
// hand:
//   build/bench/threads/sweep_hold_bench [stale files, default 300000] [folder]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/leftovers.hpp"
#include "common/clock.hpp"
#include "figures.hpp"
#include "settings/settings.hpp"
#include "threads/commands.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
namespace fs = std::filesystem;

constexpr double kCommandLimitMs = 500;
constexpr std::chrono::milliseconds kBetweenWrites{50};

// `count` temporaries of thread files as killed saves leave them, a day old.
bool make_stale_temporaries(const fs::path& folder, long count) {
  const timespec day_old[2] = {{::time(nullptr) - 86'400, 0}, {::time(nullptr) - 86'400, 0}};
  char name[64];
  for (long i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "thread-%ld.%016lx.tmp", i % 500,
                  static_cast<unsigned long>(i));
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool aged = ::write(fd, "{", 1) == 1 && ::futimens(fd, day_old) == 0;
    ::close(fd);
    if (!aged) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long stale = argc > 1 ? std::max(1L, std::atol(argv[1])) : 300'000;
  const fs::path config = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                          ("kelvara-sweep-bench-" + std::to_string(std::random_device{}()));
  const fs::path threads_folder = threads::threads_folder(config);
  fs::create_directories(threads_folder);
  std::printf("making %ld stale temporaries in %s ...\n", stale, threads_folder.c_str());
  if (!make_stale_temporaries(threads_folder, stale)) {
    std::fprintf(stderr, "could not make the stale temporaries\n");
    return 1;
  }

  asio::thread_pool pool(1);
  const auto swept_from = Clock::now();
  app::start_leftover_sweep(config, common::system_clock()->unix_seconds(), pool.get_executor());
  // The pool's one thread gets here once the sweep has ended.
  std::promise<double> swept;
  asio::post(pool, [&swept, swept_from] { swept.set_value(ms_since(swept_from)); });
  auto sweep_done = swept.get_future();

  // One write at once, then one every 50 ms until the sweep has ended.
  std::vector<double> writes;
  for (int i = 0;
       writes.empty() || sweep_done.wait_for(kBetweenWrites) != std::future_status::ready; ++i) {
    const auto level =
        i % 2 == 0 ? settings::Experience::NewToLive : settings::Experience::FinishesTracks;
    const auto start = Clock::now();
    if (!settings::save_experience(config, level).ok()) {
      std::fprintf(stderr, "the write failed\n");
      return 1;
    }
    writes.push_back(ms_since(start));
  }
  const double sweep_ms = sweep_done.get();
  pool.join();
  std::error_code ignored;
  const bool cleared = fs::is_empty(threads_folder, ignored);

  const bench::Figures figures = bench::figures(writes);
  std::printf("sweep of %ld stale temporaries: %.0f ms, %s\n", stale, sweep_ms,
              cleared ? "all removed" : "SOME LEFT");
  std::printf(
      "main thread, set_experience's write during the sweep: median %.1f ms, slowest "
      "%.1f ms over %zu\n",
      figures.median_ms, figures.slowest_ms, writes.size());
  const bool quick = figures.slowest_ms <= kCommandLimitMs;
  std::printf("%s: a command waits at most %.0f ms\n", quick ? "ok" : "TOO SLOW", kCommandLimitMs);
  fs::remove_all(config, ignored);
  return quick && cleared ? 0 : 1;
}
