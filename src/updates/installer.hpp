#pragma once

// The update installer: reads a channel's release feed, downloads a package
// and checks its minisign signature, and replaces the installed application.
// One implementation per platform; the update commands drive it, never the
// page. Its calls block: the commands run them off the runtime's workers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "updates/release.hpp"

namespace updates {

// The updater section of the application configuration.
struct UpdaterSection {
  // Base64 of a minisign public-key file.
  std::string public_key;
  // Options that would weaken transport security. Kelvara refuses to build an
  // installer with any of them on; they exist so that the refusal is explicit.
  bool insecure_http = false;
  bool accept_invalid_certificates = false;
  bool accept_invalid_hostnames = false;
  // Certificate authorities to trust instead of the system's (tests only;
  // verification itself is never switched off).
  std::optional<std::filesystem::path> trusted_bundle = std::nullopt;
};

struct InstallerSettings {
  UpdaterSection section;
  std::string feed_url;
  std::chrono::seconds request_limit{120};
  std::string running_version;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // A release newer than the running version, or none.
  virtual common::Result<std::optional<Release>, std::string> check() = 0;
  // The package bytes, verified against the public key.
  virtual common::Result<std::string, std::string> download(const Release& release) = 0;
  // Replaces the installed application with the package; answers the
  // program of the copy it put in place, which is what the restart starts.
  virtual common::Result<std::filesystem::path, std::string> install(
      const Release& release, const std::string& package) = 0;
};

using InstallerFactory = std::function<common::Result<std::unique_ptr<Installer>, std::string>(
    const InstallerSettings&)>;

}  // namespace updates
