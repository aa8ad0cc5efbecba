#pragma once

// Unpacks an update package (a .tar.gz of Kelvara's installed folder) into a
// new, empty folder. Refused, with nothing left half-trusted: absolute paths,
// ".." anywhere in a path, hard links, devices, FIFOs and sockets, a symbolic
// link whose target is absolute or climbs with "..", and anything past the
// size and entry bounds. Links are made last, so nothing is ever written
// through one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updates {

struct UnpackLimits {
  std::size_t max_total_bytes = std::size_t{1} << 30;
  std::size_t max_entries = 20'000;
};

// `into` must not exist yet; it is created with mode 0755.
common::Status<std::string> unpack_package(std::string_view package,
                                           const std::filesystem::path& into,
                                           UnpackLimits limits = {});

}  // namespace updates
