#pragma once

// Where the connector goes in a User Library, and where it comes from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace install {

// HOME/Music/Ableton/User Library when that is a folder (links followed).
// A HOME that is unset, empty or relative gives nothing: it would be read
// against the working folder.
std::optional<std::filesystem::path> default_user_library();

// <library>/Remote Scripts/<connector folder>
std::filesystem::path destination_in(const std::filesystem::path& library);

// <destination>/kelvara/version.py: a regular file there means installed.
std::filesystem::path marker_in(const std::filesystem::path& destination);

// The connector folder among the resources when the shell reports a resource
// folder holding one, else remote-script/<connector folder> of the source tree.
std::filesystem::path connector_source(const std::optional<std::filesystem::path>& resources);

// Names that are never copied and never removed, at any depth: Live's
// compiled files and the connector's own logs.
bool is_kept_name(std::string_view name);

// A file-system path as text; bytes that are not UTF-8 are replaced.
std::string display_text(const std::filesystem::path& path);

}  // namespace install
