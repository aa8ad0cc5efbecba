/*
 * Clears stale temporaries from the configuration folder and then from the threads folder, and
 * turns each result into diagnostic lines. start_leftover_sweep only queues the work on an
 * executor, while remove_leftover_temporaries does it on the spot with one cutoff shared by both
 * folders. sweep_lines formats a result without touching any file.
 */
#include "app/leftovers.hpp"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <exception>
#include <string>
#include <string_view>

#include "common/diag.hpp"
#include "proxy/outbox.hpp"
#include "threads/commands.hpp"
#include "threads/temporaries.hpp"

namespace app {

namespace {

// The files at the top of the configuration folder that are replaced through
// common::write_atomically. "settings.json" is only ever read.
constexpr std::array<std::string_view, 4> kReplacedFiles{
    "preferences.json", "updates.json", "support-reports.json", proxy::kOutboxFileName};

// The stem write_atomically names a file's temporary after.
bool is_replaced_file_stem(std::string_view stem) {
  // A stem lacks only the last extension, so "support-reports.json" matches "support-reports".
  // Stems outside the list, such as "settings", are refused.
  return std::any_of(kReplacedFiles.begin(), kReplacedFiles.end(), [stem](std::string_view name) {
    return std::filesystem::path(name).stem().string() == stem;
  });
}

void report(std::string_view area, const common::TemporarySweep& sweep) {
  for (const std::string& line : sweep_lines(area, sweep)) common::diag_line(line);
}

}  // namespace

// Failures come before removals, and a sweep that did neither gives no lines, so a start with
// nothing to clear prints nothing.
std::vector<std::string> sweep_lines(std::string_view area, const common::TemporarySweep& sweep) {
  std::vector<std::string> lines;
  if (sweep.failed > 0) {
    std::string line(area);
    if (sweep.failed == 1) {
      line += ": could not clear a left-over temporary file: ";
    } else {
      line += ": could not clear " + std::to_string(sweep.failed) + " left-over temporary files";
      // `errors` may hold fewer reasons than `failed` counts: 100000 failures with three reasons
      // read ", the first: ", while two failures with two reasons are complete and read ": ".
      line += sweep.failed > sweep.errors.size() ? ", the first: " : ": ";
    }
    for (std::size_t i = 0; i < sweep.errors.size(); ++i) {
      if (i > 0) line += "; ";
      line += sweep.errors[i];
    }
    lines.push_back(std::move(line));
  }
  if (sweep.removed > 0) {
    lines.push_back(std::string(area) + ": removed " + std::to_string(sweep.removed) +
                    (sweep.removed == 1 ? " temporary file" : " temporary files") +
                    " left by interrupted saves");
  }
  return lines;
}

void remove_leftover_temporaries(const std::filesystem::path& config_folder,
                                 std::int64_t now_unix_seconds, const std::stop_token& stop) {
  // With an age of one hour, a start at 1,800,000,000 gives a cutoff of 1,799,996,400.
  const std::int64_t cutoff = now_unix_seconds - common::kStaleTemporaryAge.count();
  report("kelvara",
         common::remove_stale_temporaries(config_folder, is_replaced_file_stem, cutoff, stop));
  // Checked after the first report, so a stop in the middle still tells what had already been
  // removed, and the threads folder is then left alone.
  if (stop.stop_requested()) return;
  report("threads",
         threads::remove_stale_temporaries(threads::threads_folder(config_folder), cutoff, stop));
}

void start_leftover_sweep(const std::filesystem::path& config_folder, std::int64_t now_unix_seconds,
                          const asio::any_io_executor& place, std::stop_token stop) {
  // The path and the stop token are captured by value because the work may run after the caller's
  // own objects are gone.
  asio::post(place, [config_folder, now_unix_seconds, stop = std::move(stop)] {
    // Nothing may escape onto the pool's thread.
    try {
      remove_leftover_temporaries(config_folder, now_unix_seconds, stop);
    } catch (const std::exception& error) {
      common::diag_line(std::string("kelvara: the sweep of left-over temporary files failed: ") +
                        error.what());
    }
  });
}

}  // namespace app
