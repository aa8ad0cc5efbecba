/*
 * Answers the page's two questions about the connector: is it in the default User Library, and can
 * it be copied into a given one. Both go through destination_in, so the status check looks exactly
 * where an install without a chosen library writes. Failures travel back as text in the Result,
 * and the structs become JSON only at the end.
 */
#include "install/install.hpp"

#include <system_error>

#include "common/text.hpp"
#include "connector/manifest.hpp"
#include "install/layout.hpp"
#include "install/sync.hpp"

namespace install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoDefaultLibrary =
    "Couldn't find your Ableton User Library where Live usually keeps it. In Live, open "
    "Preferences → Library to see where yours is.";
constexpr const char* kChooseLibrary = "Choose the folder of your User Library.";

// The folder check runs before the absolute check, so a relative path to nothing gets "There's no
// folder at ...", and only one that does exist, such as ".", gets kChooseLibrary.
common::Result<fs::path, std::string> chosen_library(const std::optional<std::string>& given) {
  if (!given) {
    auto library = default_user_library();
    if (!library) return common::err(kNoDefaultLibrary);
    return *library;
  }
  const std::string trimmed(common::trim_unicode_space(*given));
  std::error_code error;
  if (trimmed.empty() || !fs::is_directory(trimmed, error))
    return common::err("There's no folder at " + trimmed + ".");
  // A relative path would be read against whatever folder Kelvara was started in.
  if (!fs::path(trimmed).is_absolute()) return common::err(kChooseLibrary);
  return fs::path(trimmed);
}

}  // namespace

ConnectorStatus connector_status() {
  ConnectorStatus status{connector::folder(), false, std::nullopt};
  const auto library = default_user_library();
  if (!library) return status;
  status.user_library = display_text(*library);
  std::error_code error;
  // With the error_code overload a marker that can't be examined counts as not installed instead
  // of throwing.
  status.installed = fs::is_regular_file(marker_in(destination_in(*library)), error);
  return status;
}

common::Result<InstallReport, std::string> install_connector(
    const std::optional<fs::path>& resources, const std::optional<std::string>& user_library) {
  auto library = chosen_library(user_library);
  if (!library.ok()) return common::err(library.error());
  const fs::path destination = destination_in(*library);
  // Walked down from the library: a link in the way refuses the install
  // rather than writing wherever it leads.
  const std::string below[] = {destination.parent_path().filename().native(),
                               destination.filename().native()};
  // The names handed over are "Remote Scripts" and the connector folder, one path component each,
  // since sync_below opens one folder per name.
  auto synced = sync_below(connector_source(resources), *library, below);
  if (!synced.ok()) return common::err("Couldn't install the connector: " + synced.error());
  return InstallReport{display_text(destination)};
}

common::OrderedJson to_json(const ConnectorStatus& status) {
  common::OrderedJson value;
  value["folder"] = status.folder;
  value["installed"] = status.installed;
  // The explicit OrderedJson lets both branches share a type; without a library the key stays,
  // holding null.
  value["user_library"] = status.user_library ? common::OrderedJson(*status.user_library) : nullptr;
  return value;
}

common::OrderedJson to_json(const InstallReport& report) {
  common::OrderedJson value;
  value["destination"] = report.destination;
  return value;
}

}  // namespace install
