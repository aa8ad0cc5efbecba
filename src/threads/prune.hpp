#pragma once

// Pruning of conversation threads not opened for thirty days. For now a
// stand-in: no thread is saved yet, so none is dropped. The thread store
// replaces this file with the same entry point.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace threads {

// `threads_folder` is the "threads" folder inside the configuration folder;
// `now_seconds` whole Unix seconds. Answers how many threads were dropped.
common::Result<std::size_t, std::string> prune(const std::filesystem::path& threads_folder,
                                               std::int64_t now_seconds);

}  // namespace threads
