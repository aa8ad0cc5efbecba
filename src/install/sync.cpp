/*
 * Mirrors a source tree into a destination folder. Both entry points run check_source before they
 * create anything, then mirror_below opens the target and mirror works through it level by level,
 * pruning first and copying after. The source is read by path, while the destination is changed
 * only through open folder descriptors once mirror_below has opened its base. Errors pass up as
 * text, and the first one stops the walk.
 */
#include "install/sync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "install/layout.hpp"

namespace install {
namespace {

namespace fs = std::filesystem;

using Listing = common::Result<std::vector<fs::path>, std::string>;
using Kind = common::Result<fs::file_type, std::string>;

// Takes the error as an argument so that callers can save errno before another call overwrites it.
std::string system_text(int error) {
  return std::strerror(error);
}

// An open descriptor, closed when it goes away. Every change below an open
// folder of the destination is made relative to it, so a link swapped in on
// the way is never followed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // The source is left with -1, which the destructor skips, so each descriptor is closed once.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, which closes it when it is destroyed.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

using Folder = Descriptor;
using OpenFolder = common::Result<Folder, std::string>;

// O_NOFOLLOW guards only the last component of a path, which is enough because folders are opened
// one name at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` inside `parent`, made when missing (0777 before the
// umask). A link in its place is refused, or removed first when `replace_link`.
OpenFolder open_inside(const Folder& parent, const std::string& name, bool replace_link) {
  int fd = ::openat(parent.fd(), name.c_str(), kFolderFlags);
  if (fd >= 0) return Folder(fd);
  // Saved here because fstatat below may change errno.
  const int error = errno;
  struct stat entry {};
  // The failed open alone doesn't tell a link from a plain file, as Linux can answer ENOTDIR for
  // both with these flags. The entry itself is looked at, and a link gets ELOOP explicitly.
  if (::fstatat(parent.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISLNK(entry.st_mode)) return common::err(system_text(error));
    if (!replace_link) return common::err(system_text(ELOOP));
    if (::unlinkat(parent.fd(), name.c_str(), 0) != 0) return common::err(system_text(errno));
  } else if (errno != ENOENT) {
    return common::err(system_text(errno));
  }
  // EEXIST is let through because something may have made the entry in the meantime; the open
  // below decides, and still refuses a link or a file.
  if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    return common::err(system_text(errno));
  }
  fd = ::openat(parent.fd(), name.c_str(), kFolderFlags);
  if (fd < 0) return common::err(system_text(errno));
  return Folder(fd);
}

// The folder's entries, listed before anything in it changes.
Listing list(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> paths;
  fs::directory_iterator entries(folder, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    paths.push_back(entries->path());
  }
  // A listing that broke off halfway is an error, never a shorter list: prune and mirror would
  // otherwise act on part of a folder.
  if (error) return common::err(error.message());
  return paths;
}

common::Result<std::vector<std::string>, std::string> list(const Folder& folder) {
  // closedir closes the descriptor it was given, so it gets a duplicate and `folder` keeps its
  // own. The two share one read position, which is why the listing rewinds first.
  const int fd = ::dup(folder.fd());
  if (fd < 0) return common::err(system_text(errno));
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    const int error = errno;
    ::close(fd);
    return common::err(system_text(error));
  }
  ::rewinddir(entries);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(entries);
  if (error != 0) return common::err(system_text(error));
  return names;
}

// The entry's own kind, a link counting as a link; not_found when absent.
Kind own_kind(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // Tested before `error`, which may be set for a missing entry too; absence is an answer here,
  // not a failure.
  if (status.type() == fs::file_type::not_found) return fs::file_type::not_found;
  if (error) return common::err(error.message());
  return status.type();
}

// The same inside an open folder; a folder or anything else.
common::Result<mode_t, std::string> own_mode(const Folder& folder, const std::string& name) {
  struct stat entry {};
  if (::fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // Mode 0 stands for an absent entry: it is neither a folder nor a link, so copy_file goes on
    // to create the file.
    if (errno == ENOENT) return mode_t{0};
    return common::err(system_text(errno));
  }
  return entry.st_mode;
}

bool is_kept(const fs::path& path) {
  return is_kept_name(path.filename().native());
}

common::Status<std::string> refuse_links(const fs::path& source) {
  auto entries = list(source);
  if (!entries.ok()) return common::err(entries.error());
  for (const fs::path& entry : *entries) {
    // Kept names are never copied, so a link under one of them does no harm to the mirroring and
    // is not refused.
    if (is_kept(entry)) continue;
    auto kind = own_kind(entry);
    if (!kind.ok()) return common::err(kind.error());
    if (*kind == fs::file_type::symlink) {
      return common::err("connector source holds a symbolic link at " + display_text(entry));
    }
    if (*kind == fs::file_type::directory) {
      if (auto inner = refuse_links(entry); !inner.ok()) return inner;
    }
  }
  return common::ok_unit;
}

// Removes the entry; a folder with everything in it, never following a link.
common::Status<std::string> remove_entry(const Folder& folder, const std::string& name) {
  auto mode = own_mode(folder, name);
  if (!mode.ok()) return common::err(mode.error());
  // own_mode doesn't follow links, so a link to a folder is not a folder here and is unlinked
  // below with its target untouched.
  if (S_ISDIR(*mode)) {
    auto inner = open_inside(folder, name, false);
    if (!inner.ok()) return common::err(inner.error());
    auto names = list(*inner);
    if (!names.ok()) return common::err(names.error());
    for (const std::string& entry : *names) {
      if (auto removed = remove_entry(*inner, entry); !removed.ok()) return removed;
    }
    // Only an empty folder can be removed, so its entries have to go first.
    if (::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR) != 0) {
      return common::err(system_text(errno));
    }
    return common::ok_unit;
  }
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return common::err(system_text(errno));
  return common::ok_unit;
}

common::Status<std::string> prune(const fs::path& source, const Folder& destination) {
  auto names = list(destination);
  if (!names.ok()) return common::err(names.error());
  for (const std::string& name : *names) {
    if (is_kept_name(name)) continue;
    auto wanted = own_kind(source / name);
    if (!wanted.ok()) return common::err(wanted.error());
    // Any entry of that name in the source keeps the destination's one, even of another kind;
    // open_inside and copy_file deal with the difference.
    if (*wanted != fs::file_type::not_found) continue;
    if (auto removed = remove_entry(destination, name); !removed.ok()) return removed;
  }
  return common::ok_unit;
}

// Copies contents and permission bits over `name`, which is replaced when it
// is a link and written in place when it is a file.
common::Status<std::string> copy_file(const fs::path& from, const Folder& destination,
                                      const std::string& name) {
  auto existing = own_mode(destination, name);
  if (!existing.ok()) return common::err(existing.error());
  // The link has to go first, because the O_NOFOLLOW open below would fail on it.
  if (S_ISLNK(*existing) && ::unlinkat(destination.fd(), name.c_str(), 0) != 0) {
    return common::err(system_text(errno));
  }
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return common::err(system_text(errno));
  const Descriptor input(in);
  struct stat info {};
  // Asked of the open descriptor, so the permission bits belong to the very file being read.
  if (::fstat(in, &info) != 0) return common::err(system_text(errno));
  // O_NONBLOCK makes opening a pipe that nobody reads fail at once instead of hanging. A new file
  // starts as 0600 and gets its real mode only after its contents.
  const int out =
      ::openat(destination.fd(), name.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (out < 0) return common::err(system_text(errno));
  const Descriptor output(out);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return common::err(system_text(errno));
    if (got == 0) break;
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // remaining 25536 from offset 40000.
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t written = ::write(out, buffer + sent, static_cast<std::size_t>(got - sent));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return common::err(system_text(errno));
      sent += written;
    }
  }
  // Set explicitly because the umask narrows the mode given at creation and an existing file keeps
  // its old one. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(out, info.st_mode & 07777) != 0) return common::err(system_text(errno));
  return common::ok_unit;
}

common::Status<std::string> mirror(const fs::path& source, const Folder& destination) {
  if (auto pruned = prune(source, destination); !pruned.ok()) return pruned;
  auto entries = list(source);
  if (!entries.ok()) return common::err(entries.error());
  for (const fs::path& entry : *entries) {
    if (is_kept(entry)) continue;
    const std::string name = entry.filename().native();
    auto kind = own_kind(entry);
    if (!kind.ok()) return common::err(kind.error());
    if (*kind == fs::file_type::directory) {
      // A link in the folder's place is replaced by a new, empty folder, and what it pointed to
      // stays as it is.
      auto inner = open_inside(destination, name, true);
      if (!inner.ok()) return common::err(inner.error());
      if (auto copied = mirror(entry, *inner); !copied.ok()) return copied;
      continue;
    }
    if (auto copied = copy_file(entry, destination, name); !copied.ok()) return copied;
  }
  return common::ok_unit;
}

common::Status<std::string> check_source(const fs::path& source) {
  std::error_code error;
  // This check follows links, so the source folder itself may be reached through one; refuse_links
  // looks only at the entries inside it.
  if (!fs::is_directory(source, error)) {
    return common::err("connector source not found at " + display_text(source));
  }
  return refuse_links(source);
}

common::Status<std::string> mirror_below(const fs::path& source, const fs::path& base,
                                         std::span<const std::string> below) {
  // No O_NOFOLLOW here: the base may itself be a link. It must already exist, since only the names
  // below it are created.
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::err(system_text(errno));
  Folder folder(fd);
  for (std::size_t i = 0; i < below.size(); ++i) {
    // Only the last name may replace a link: with two names, i = 0 passes false and i = 1 passes
    // true.
    auto inner = open_inside(folder, below[i], i + 1 == below.size());
    if (!inner.ok()) return common::err(inner.error());
    // The parent's descriptor can go now, as the opened child stays valid without it.
    folder = std::move(inner).value();
  }
  return mirror(source, folder);
}

}  // namespace

common::Status<std::string> sync_below(const fs::path& source, const fs::path& base,
                                       std::span<const std::string> below) {
  if (auto usable = check_source(source); !usable.ok()) return usable;
  return mirror_below(source, base, below);
}

common::Status<std::string> sync_dir(const fs::path& source, const fs::path& destination) {
  if (auto usable = check_source(source); !usable.ok()) return usable;
  std::error_code error;
  // A bare name such as "out" has an empty parent path, which could be neither created nor opened,
  // so "." stands in for it.
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  fs::create_directories(parent, error);
  if (error) return common::err(error.message());
  const std::string name = destination.filename().native();
  // The span only points at `name`, which lives until the call has returned.
  return mirror_below(source, parent, std::span<const std::string>(&name, 1));
}

}  // namespace install
