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

// Writes `bytes` to a temporary file beside `path` ("<stem>.<random>.tmp",
// always created new with mode 0600, never through a link or onto anything
// already there), flushes it to the disk, renames it over `path` and flushes
// the folder so the rename itself survives. A link at `path` is replaced, not
// followed. Creates no folder. On failure the temporary file is removed and
// the target is untouched.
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
// The one reader of Kelvara's own files. Missing only when nothing has the
// name; a link (even a dangling one), a FIFO, a device, a folder or a file
// over `max_bytes` is Failed, found without blocking and without reading
// more than `max_bytes` and one byte.
FileRead read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace common
