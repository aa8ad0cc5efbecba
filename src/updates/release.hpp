#pragma once

// A release offered by the update feed, as the installer reports it.

#include <optional>
#include <string>

namespace updates {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // where the package is downloaded from
  std::string signature;  // the package's minisign signature file, as text

  // Same version, address and signature, each compared as exact text: the
  // bytes downloaded for one are the bytes of the other.
  bool same_package(const Release& other) const {
    return version == other.version && url == other.url && signature == other.signature;
  }
};

}  // namespace updates
