#pragma once

// Files that Kelvara replaces whole (threads, their index, preferences, the
// outbox, reports) go through write_atomically, so a crash or a power cut
// leaves either the old content or the new, never an empty or half-written
// file. Its folders are private to the user.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace common {

// Writes `bytes` to a temporary file beside `path` ("<stem>.<random>.tmp",
// always created new with mode 0600, never through a link or onto anything
// already there), flushes it to the disk, renames it over `path` and flushes
// the folder so the rename itself survives. A link at `path` is replaced, not
// followed. Creates no folder. On failure the temporary file is removed and
// the target is untouched. It never waits for a sweep of the folder
// (remove_stale_temporaries): the sweep leaves its temporary alone.
common::Status<std::string> write_atomically(const std::filesystem::path& path,
                                             std::string_view bytes);

// A temporary file of write_atomically left this long untouched belongs to no
// write in progress: a write takes seconds at most, so its file is what a
// killed process left behind.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60 * 60};

// What a sweep of left-behind temporary files did.
struct TemporarySweep {
  std::size_t removed = 0;
  // How many names (or the folder itself) could not be handled, and why for
  // the first kSweepErrorsKept of them: a folder of immutable files fails
  // once per file.
  std::size_t failed = 0;
  std::vector<std::string> errors;
};
inline constexpr std::size_t kSweepErrorsKept = 3;

// Removes, from `folder` itself and none of its sub-folders, the temporary
// files write_atomically leaves when its process is killed mid-write: regular
// files named "<stem>.<16 lowercase hex digits>.tmp" whose stem `is_own_stem`
// accepts (the stem of a file the caller replaces through write_atomically)
// and that were last modified before `modified_before_unix_seconds`. With a
// cutoff before the sweep began, writes may go on in the folder meanwhile, in
// this process or another, and keep their files: a write's temporary is made
// after the cutoff, under a name no file in the folder has (O_EXCL), so it is
// never taken for a stale one. Nothing else is touched:
// a link is neither followed nor removed, and neither is a folder or any other
// name. A missing folder sweeps nothing. The folder itself is opened as named,
// a link to it included: it is the folder its writers write into. A stop
// requested through `stop` ends the sweep before its next file, so a quit
// never waits for the rest of a large folder.
TemporarySweep remove_stale_temporaries(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view)>& is_own_stem,
                                        std::int64_t modified_before_unix_seconds,
                                        const std::stop_token& stop = {});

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
