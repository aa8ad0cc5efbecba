#include "proxy/write_private.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace proxy {

std::filesystem::path private_temp_path(const std::filesystem::path& path) {
  auto temp = path;
  temp.replace_extension("tmp");
  return temp;
}

namespace {

common::Status<std::string> failure(std::string_view step) {
  return common::err(std::string(step) + ": " + std::strerror(errno));
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

common::Status<std::string> write_private(const std::filesystem::path& path,
                                          std::string_view bytes) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return common::err("create folder: " + ec.message());
  if (::chmod(folder.c_str(), 0700) != 0) return failure("restrict folder");

  const auto temp = private_temp_path(path);
  Descriptor file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (file.fd < 0) return failure("open temporary file");
  // A temporary file left by an earlier failure keeps its mode through
  // O_CREAT; make it private before any byte goes in.
  if (::fchmod(file.fd, 0600) != 0) return failure("restrict temporary file");
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write temporary file");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return failure("flush temporary file");
  if (::rename(temp.c_str(), path.c_str()) != 0) return failure("rename temporary file");

  // The rename is durable only once the folder's entry list is on the disk.
  Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return failure("open folder");
  if (::fsync(dir.fd) != 0) return failure("flush folder");
  return common::ok_unit;
}

}  // namespace proxy
