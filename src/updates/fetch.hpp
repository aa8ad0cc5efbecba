#pragma once

// One HTTPS GET for the update installer, blocking the calling thread. Only
// HTTPS, also across redirects; certificate and host-name checks always on;
// the body is refused as soon as it grows past its cap.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace updates {

struct FetchOptions {
  std::chrono::seconds limit{120};
  std::size_t max_bytes = 0;
  // Certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> trusted_bundle;
  std::string version;  // for the "Kelvara-Version" header
};

struct Fetched {
  long status = 0;
  std::string body;
};

// `what` names the thing fetched in error texts ("the update feed").
common::Result<Fetched, std::string> fetch_https(const std::string& url,
                                                 const FetchOptions& options,
                                                 std::string_view what);

}  // namespace updates
