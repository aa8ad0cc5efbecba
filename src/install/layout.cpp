/*
 * Works out the paths an install reads from and writes to, from HOME, the connector's folder name
 * and the resource folder. connector_source picks the copy's origin, destination_in its target,
 * and marker_in the file whose presence counts as installed. Nothing here writes.
 */
#include "install/layout.hpp"

#include <cstdlib>
#include <system_error>

#include "common/text.hpp"
#include "connector/manifest.hpp"

namespace install {

namespace fs = std::filesystem;

std::optional<fs::path> default_user_library() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !fs::path(home).is_absolute()) return std::nullopt;
  fs::path library = fs::path(home) / "Music" / "Ableton" / "User Library";
  std::error_code error;
  if (!fs::is_directory(library, error)) return std::nullopt;
  return library;
}

fs::path destination_in(const fs::path& library) {
  return library / "Remote Scripts" / connector::folder();
}

fs::path marker_in(const fs::path& destination) {
  return destination / "kelvara" / "version.py";
}

fs::path connector_source(const std::optional<fs::path>& resources) {
  if (resources) {
    fs::path bundled = *resources / connector::folder();
    std::error_code error;
    if (fs::is_directory(bundled, error)) return bundled;
  }
  return fs::path(KELVARA_SOURCE_TREE) / "remote-script" / connector::folder();
}

// Whole names are compared, with case: "logs" is kept, "logs.txt" and "Logs" are not.
bool is_kept_name(std::string_view name) {
  return name == "__pycache__" || name == "logs";
}

// For showing only: once bytes are replaced, the text may no longer name the same file.
std::string display_text(const fs::path& path) {
  return common::sanitize_utf8(path.native());
}

}  // namespace install
