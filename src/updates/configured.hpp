#pragma once

// Setting up the update installer for a channel, with the checks that keep
// updates on a signed, secure path.

#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "updates/channel.hpp"
#include "updates/installer.hpp"

namespace updates {

// What the application gives the updater.
struct UpdaterApp {
  std::optional<UpdaterSection> section;  // none: no updater configured
  std::string service_origin;             // the service's HTTPS origin
  std::string running_version;
  InstallerFactory make_installer;
};

// The service origin followed by "/v1/updates/stable" or "/v1/updates/pilot".
std::string feed_address(const std::string& service_origin, Channel channel);

// An installer for the channel's feed with the 120 s request limit, or the
// text of the first refusal.
common::Result<std::unique_ptr<Installer>, std::string> configured_updater(const UpdaterApp& app,
                                                                           Channel channel);

}  // namespace updates
