#include "app/leftovers.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/diag.hpp"
#include "common/files.hpp"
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
  return std::any_of(kReplacedFiles.begin(), kReplacedFiles.end(), [stem](std::string_view name) {
    return std::filesystem::path(name).stem().string() == stem;
  });
}

void report(std::string_view area, const common::TemporarySweep& sweep) {
  for (const std::string& error : sweep.errors) {
    common::diag_line(std::string(area) + ": could not clear a left-over temporary file: " + error);
  }
  if (sweep.removed > 0) {
    common::diag_line(std::string(area) + ": removed " + std::to_string(sweep.removed) +
                      (sweep.removed == 1 ? " temporary file" : " temporary files") +
                      " left by interrupted saves");
  }
}

}  // namespace

void remove_leftover_temporaries(const std::filesystem::path& config_folder,
                                 std::int64_t now_unix_seconds) {
  const std::int64_t cutoff = now_unix_seconds - common::kStaleTemporaryAge.count();
  report("kelvara", common::remove_stale_temporaries(config_folder, is_replaced_file_stem, cutoff));
  report("threads",
         threads::remove_stale_temporaries(threads::threads_folder(config_folder), cutoff));
}

}  // namespace app
