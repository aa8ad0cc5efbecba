#include "proxy/write_private.hpp"

#include "common/files.hpp"
#include "platform/folders_linux.hpp"

namespace proxy {

common::Status<std::string> write_private(const std::filesystem::path& path,
                                          std::string_view bytes) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto made = common::make_private_folders(folder); !made.ok()) return made;
  // The service client's folder holds the session's traces: private even when
  // something else made it first, by the one rule of the start-up (an own
  // folder is tightened, a link's target is left alone).
  if (auto made = platform::make_private_folder(folder); !made.ok()) return made;
  // The one writer of every file Kelvara replaces.
  return common::write_atomically(path, bytes);
}

}  // namespace proxy
