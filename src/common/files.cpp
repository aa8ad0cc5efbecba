#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace common {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Closes a descriptor once, whatever path the caller takes out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and answers errno of a failed close, or 0.
  int close_now() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

common::Status<std::string> write_all(int fd, std::string_view bytes,
                                      const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return common::err(failure("cannot write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return common::ok_unit;
}

}  // namespace

common::Status<std::string> write_atomically(const std::filesystem::path& path,
                                             std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp");

  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) return common::err(failure("cannot create", temporary, errno));
  // A temporary file left by an earlier failure keeps its old mode through O_CREAT.
  if (::fchmod(file.get(), 0600) != 0) {
    return common::err(failure("cannot make private", temporary, errno));
  }
  if (auto written = write_all(file.get(), bytes, temporary); !written.ok()) return written;
  if (::fsync(file.get()) != 0) return common::err(failure("cannot flush", temporary, errno));
  if (const int error = file.close_now(); error != 0) {
    return common::err(failure("cannot close", temporary, error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return common::err(failure("cannot replace", path, errno));
  }
  // The rename is only durable once the folder's entry is on the disk.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return common::err(failure("cannot open", folder, errno));
  if (::fsync(directory.get()) != 0) return common::err(failure("cannot flush", folder, errno));
  return common::ok_unit;
}

common::Status<std::string> make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return common::ok_unit;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return common::ok_unit;
    return common::err(folder.string() + " is not a folder");
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = make_private_folders(folder.parent_path()); !parent.ok()) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return common::err(failure("cannot create", folder, errno));
  }
  return common::ok_unit;
}

FileRead read_file(const std::filesystem::path& path) {
  FileRead read;
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      read.outcome = FileRead::Outcome::Missing;
    } else {
      read.error = failure("cannot read", path, errno);
    }
    return read;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      read.error = failure("cannot read", path, errno);
      read.bytes.clear();
      return read;
    }
    if (got == 0) break;
    read.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  read.outcome = FileRead::Outcome::Read;
  return read;
}

}  // namespace common
