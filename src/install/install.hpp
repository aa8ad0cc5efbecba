#pragma once

// The connector's place in the User Library: whether it is there, and
// copying it there. All of it runs on the caller's thread and reads the file
// system afresh each time.

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace install {

struct ConnectorStatus {
  std::string folder;
  bool installed = false;
  std::optional<std::string> user_library;
};

struct InstallReport {
  std::string destination;
};

// The default User Library only: a connector installed into a library the
// producer chose is not seen here.
ConnectorStatus connector_status();

// Copies the connector into <library>/Remote Scripts/<folder>. Without
// `user_library` the default library is used; a given one is trimmed of white
// space and must be an absolute path to a folder. `resources` is the shell's
// resource folder, when it has one. Answers the page's error texts.
common::Result<InstallReport, std::string> install_connector(
    const std::optional<std::filesystem::path>& resources,
    const std::optional<std::string>& user_library);

// {"folder", "installed", "user_library"} in that order, null for no library.
common::OrderedJson to_json(const ConnectorStatus& status);
// {"destination"}
common::OrderedJson to_json(const InstallReport& report);

}  // namespace install
