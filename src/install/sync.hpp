#pragma once

// Makes a folder an exact copy of another, except for the kept names
// ("__pycache__", "logs"), which are neither copied nor removed.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace install {

// Mirrors `source` into `destination`, one folder level at a time: entries
// the source lacks are removed, then every source entry is copied over (files
// with their permission bits). Symbolic links are never followed in the
// destination: a link where the copy needs a file or folder is removed and
// replaced, and links elsewhere are removed as links. A source holding a link
// is refused before anything is written. The first error ends the mirroring
// (what was done stays) and is answered as its text: "connector source not
// found at <path>", or the system's text of the error.
common::Status<std::string> sync_dir(const std::filesystem::path& source,
                                     const std::filesystem::path& destination);

}  // namespace install
