#pragma once

// Start-up's removal of the temporary files that saves cut off by a killed
// process left behind (common::remove_stale_temporaries): in the
// configuration folder, those of the files replaced whole at its top, and in
// the thread folder those of the store's files. Runs before anything writes
// either folder; a line on standard error says what was removed and what
// could not be.

#include <cstdint>
#include <filesystem>

namespace app {

void remove_leftover_temporaries(const std::filesystem::path& config_folder,
                                 std::int64_t now_unix_seconds);

}  // namespace app
