/*
 * Lends the shared sweep of temporary files a test for the names that belong to the thread store,
 * so that other writers' leftovers stay.
 */
#include "threads/temporaries.hpp"

#include <string>
#include <string_view>

#include "threads/thread_file.hpp"

namespace threads {

common::TemporarySweep remove_stale_temporaries(const std::filesystem::path& threads_folder,
                                                std::int64_t modified_before_unix_seconds,
                                                const std::stop_token& stop) {
  // The stems of "index.json" and of "thread-<n>.json".
  const auto is_own_stem = [](std::string_view stem) {
    // With ".json" added, the file name check can judge the stem: "thread-42" passes, "thread-x"
    // does not.
    return stem == "index" || is_thread_file_name(std::string(stem) + ".json");
  };
  return common::remove_stale_temporaries(threads_folder, is_own_stem, modified_before_unix_seconds,
                                          stop);
}

}  // namespace threads
