#pragma once

// The thread store: one saved thread per Live set in the thread folder, found
// through "index.json". Every operation reads what it needs from disk and
// writes it back before it returns; nothing stays in memory between calls.
// All run on the main thread, one at a time, so the store takes no lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "threads/thread_file.hpp"

namespace threads {

// The index as stored, with why an existing index could not be used.
struct IndexRead {
  Index index;                        // empty when missing or unusable
  std::optional<std::string> damage;  // set when the file exists but is unusable
};
IndexRead read_index_file(const std::filesystem::path& folder);
// The index, or the empty index when it is missing or unusable.
Index read_index(const std::filesystem::path& folder);

// Creates the folder (0700) and replaces "index.json".
common::Status<std::string> write_index(const std::filesystem::path& folder, const Index& index);
// Replaces the file at `path`; creates no folder.
common::Status<std::string> write_thread(const std::filesystem::path& path, const Thread& thread);

// Stores `thread` as the set's thread: the thread file first, then the index,
// so the index never names a file that is not on disk.
common::Status<std::string> save(const std::filesystem::path& folder, std::string_view set_id,
                                 const std::optional<std::string>& set_path, const Thread& thread);

// The set's stored thread, or none. A thread file that does not parse is
// moved aside ("json.corrupt") and answers none.
common::Result<std::optional<Thread>, std::string> load(const std::filesystem::path& folder,
                                                        std::string_view set_id,
                                                        const std::optional<std::string>& set_path,
                                                        std::uint64_t now_seconds);

}  // namespace threads
