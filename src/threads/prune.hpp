#pragma once

// Start-up's clean-up of threads not opened for thirty days: a thread that
// holds something worth keeping (a note, a goal, outcomes) is slimmed to that,
// anything else is deleted with its index entry.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace threads {

// How long a thread may go unopened before it is slimmed or deleted.
inline constexpr std::uint64_t kPruneAgeSeconds = 30 * 24 * 60 * 60;

// `threads_folder` is the "threads" folder inside the configuration folder.
// Answers how many threads were slimmed or removed; fails only when the index
// could not be written afterwards (what was slimmed or deleted stays so).
common::Result<std::size_t, std::string> prune(const std::filesystem::path& threads_folder,
                                               std::uint64_t now_seconds);

}  // namespace threads
