#pragma once

// Files that Kelvara replaces whole (threads, their index, preferences, the
// outbox, reports) go through write_atomically, so a crash or a power cut
// leaves either the old content or the new, never an empty or half-written
// file. Its folders are private to the user.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// Writes `bytes` to `path` with its extension replaced by "tmp" (created or
// truncated, mode 0600), flushes it to the disk, renames it over `path` and
// flushes the folder so the rename itself survives. Creates no folder. On
// failure the temporary file may stay behind; the target is untouched.
common::Status<std::string> write_atomically(const std::filesystem::path& path,
                                             std::string_view bytes);

// Creates `folder` and any missing parents with mode 0700; an existing folder
// is left as it is.
common::Status<std::string> make_private_folders(const std::filesystem::path& folder);

// A whole file read as bytes: the text, or why not.
struct FileRead {
  enum class Outcome { Read, Missing, Failed };
  Outcome outcome = Outcome::Failed;
  std::string bytes;  // when Read
  std::string error;  // when Failed
};
FileRead read_file(const std::filesystem::path& path);

}  // namespace common
