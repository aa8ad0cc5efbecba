#include "proxy/write_private.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"

namespace proxy {

std::filesystem::path private_temp_path(const std::filesystem::path& path) {
  auto temp = path;
  temp.replace_extension("tmp");
  return temp;
}

common::Status<std::string> write_private(const std::filesystem::path& path,
                                          std::string_view bytes) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto made = common::make_private_folders(folder); !made.ok()) return made;
  // The service client's folder holds the session's traces: private even when
  // something else made it first.
  if (::chmod(folder.c_str(), 0700) != 0) {
    return common::err("restrict folder: " + std::string(std::strerror(errno)));
  }
  // The one writer of every file Kelvara replaces.
  return common::write_atomically(path, bytes);
}

}  // namespace proxy
