#pragma once

// Makes a folder an exact copy of another, except for the kept names
// ("__pycache__", "logs"), which are neither copied nor removed.

#include <filesystem>
#include <span>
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
// found at <path>", or the system's text of the error. The destination's
// missing parents are created.
common::Status<std::string> sync_dir(const std::filesystem::path& source,
                                     const std::filesystem::path& destination);

// Like sync_dir into base/below[0]/below[1]/..., walking down from `base`
// (reached as the path says) one opened folder at a time: a missing folder is
// created, and a link anywhere below `base` before the last name refuses the
// whole mirroring with the system's text of the refusal ("Too many levels of
// symbolic links"). A link in the last name's place is replaced, as sync_dir
// replaces links. Nothing is written before the source is found usable.
common::Status<std::string> sync_below(const std::filesystem::path& source,
                                       const std::filesystem::path& base,
                                       std::span<const std::string> below);

}  // namespace install
