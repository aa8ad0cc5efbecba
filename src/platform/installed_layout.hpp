#pragma once

// Where an installed Kelvara lives. A release package unpacks into a folder:
//   <root>/bin/kelvara               the program
//   <root>/share/kelvara/            its resources (the connector's folder among them)
//   <root>/share/applications/…      desktop entry, and an icon under share/icons
//   <root>/kelvara-install.json      {"version": "…"}: marks an installed copy
// Run from a build folder, Kelvara has no installed root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kInstallMarker = "kelvara-install.json";

// The version the marker of `root` names; none without a readable marker.
std::optional<std::string> installed_version(const std::filesystem::path& root);

// The installed copy this process runs from: the folder above the program's
// "bin" folder, when it holds the marker; none otherwise.
std::optional<std::filesystem::path> installed_root();

// <root>/share/kelvara of the installed copy; none when not installed.
std::optional<std::filesystem::path> installed_resources();

}  // namespace platform
