#pragma once

// Writes a file that only its owner may read, atomically: the bytes go to a
// new temporary file beside it (mode 0600), which is flushed to the disk and
// renamed over the target; then the folder itself is flushed, so that a crash
// leaves either the old file or the new one, never a half-written one. The
// writing itself is common::write_atomically; this adds the private folder,
// checked and tightened as at start-up (platform::make_private_folder).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace proxy {

// Creates the folder (0700) and its missing parents. On failure answers the
// first failing step's error; the target keeps its previous content.
common::Status<std::string> write_private(const std::filesystem::path& path,
                                          std::string_view bytes);

}  // namespace proxy
