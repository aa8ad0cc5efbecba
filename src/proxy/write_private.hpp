#pragma once

// Writes a file that only its owner may read, atomically: the bytes go to a
// temporary file beside it (the same name with the extension "tmp"), which is
// made 0600 whatever mode a leftover copy had, flushed to the disk and renamed
// over the target; then the folder itself is flushed, so that a crash leaves
// either the old file or the new one, never a half-written one. The writing
// itself is common::write_atomically; this adds the private folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace proxy {

// The temporary file's path: "pilot-outbox.json" -> "pilot-outbox.tmp".
std::filesystem::path private_temp_path(const std::filesystem::path& path);

// Creates the folder (0700) and its missing parents. On failure answers the
// first failing step's error ("<step>: <reason>"); the target keeps its
// previous content and a temporary file may be left behind.
common::Status<std::string> write_private(const std::filesystem::path& path,
                                          std::string_view bytes);

}  // namespace proxy
