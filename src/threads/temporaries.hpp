#pragma once

// The temporary files that saves cut off by a killed process leave in the
// thread folder, removed at start-up while the store's own writes go on:
// their temporaries are never old enough to be taken.

#include <cstdint>
#include <filesystem>

#include "common/files.hpp"

namespace threads {

// Removes the stale temporary files of the store's own files, the index and
// the thread files (common::remove_stale_temporaries); a file moved aside
// (".json.corrupt") and anything else in the folder stay.
common::TemporarySweep remove_stale_temporaries(const std::filesystem::path& threads_folder,
                                                std::int64_t modified_before_unix_seconds,
                                                const std::stop_token& stop = {});

}  // namespace threads
