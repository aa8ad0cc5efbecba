/*
 * Decides whether the running program is an installed copy by going from its own executable up to
 * the root and asking for a readable marker there; nothing is cached, so each call reads the link
 * and the marker again.
 */
#include <fstream>
#include <iterator>

#include "common/json.hpp"
#include "platform/installed_layout.hpp"

namespace platform {

namespace fs = std::filesystem;

std::optional<std::string> installed_version(const fs::path& root) {
  std::ifstream in(root / kInstallMarker, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // Only the first 4096 bytes are read, so the marker's JSON must fit in them.
  text.resize(4096);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto document = common::parse_strict(text);
  if (!document.ok()) return std::nullopt;
  return common::text_member(*document, "version");
}

std::optional<fs::path> installed_root() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || program.parent_path().filename() != "bin") return std::nullopt;
  // A program at /opt/k/bin/kelvara gives the root /opt/k.
  const fs::path root = program.parent_path().parent_path();
  if (!installed_version(root)) return std::nullopt;
  return root;
}

std::optional<fs::path> installed_resources() {
  const auto root = installed_root();
  if (!root) return std::nullopt;
  return *root / "share" / "kelvara";
}

}  // namespace platform
