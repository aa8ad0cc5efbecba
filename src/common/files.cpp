/*
 * Replaces files whole, sweeps temporaries left behind, makes private folders and reads files up
 * to a bound. A write goes to a new temporary beside the target, is flushed and closed, takes the
 * target's name by a rename, and then has its folder flushed. A process that dies before the
 * rename leaves its temporary behind. The sweep knows such files by the name form that
 * temporary_name writes and temporary_stem reads, so those two must change together. Failures come
 * back as text naming the path, not as exceptions of this code's own.
 */
#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

namespace common {

namespace {

// `error` is a copy of errno taken at the call, so building the text here cannot change it before
// strerror reads it.
std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Closes a descriptor once, whatever path the caller takes out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // The source is left with -1, which its destructor skips; otherwise the descriptor would be
  // closed twice.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and answers errno of a failed close, or 0.
  int close_now() {
    // Given up before the close, even one that fails: the number may soon belong to a file opened
    // by another thread, and the destructor must not close that.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return 0;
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
      // Interrupted before a byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return common::err(failure("cannot write", path, errno));
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return common::ok_unit;
}

// The temporary name's parts after the target's stem: ".<digits>.tmp".
constexpr int kTemporaryDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

// A name nobody has used in the folder: "<stem>.<16 hex digits>.tmp".
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  // One generator per thread, so no lock is needed around it.
  static thread_local std::mt19937_64 random(std::random_device{}());
  // A 64-bit number fills at most 16 hex digits and is padded with zeros to that width; the extra
  // place holds the closing zero.
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%0*llx", kTemporaryDigits,
                static_cast<unsigned long long>(random()));
  std::filesystem::path temporary = path;
  // The name stays in the target's folder, as a rename cannot cross file systems. stem() drops
  // just the last extension: "v1.2.json" gives "v1.2.<digits>.tmp".
  temporary.replace_filename(path.stem().string() + "." + digits + std::string(kTemporarySuffix));
  return temporary;
}

// The target's stem when `name` has the form temporary_name gives, else none.
std::optional<std::string_view> temporary_stem(std::string_view name) {
  // The tail is 1 + 16 + 4 = 21 characters. A name of exactly 21 would have an empty stem and is
  // refused below.
  constexpr std::size_t tail = 1 + kTemporaryDigits + kTemporarySuffix.size();
  if (name.size() <= tail || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - tail);
  // Measured from the end, so a stem may itself contain dots.
  const std::string_view dot_and_digits = name.substr(stem.size(), 1 + kTemporaryDigits);
  if (dot_and_digits.front() != '.') return std::nullopt;
  // Lower case only, as temporary_name writes it.
  for (const char digit : dot_and_digits.substr(1)) {
    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return std::nullopt;
  }
  return stem;
}

// The names in an open folder, or why not.
common::Result<std::vector<std::string>, std::string> list_names(
    int folder_fd, const std::filesystem::path& folder) {
  // The listing takes a descriptor of its own, closed with it.
  const int listing_fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return common::err(failure("cannot list", folder, errno));
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    // Saved first, because the close may overwrite errno.
    const int error = errno;
    ::close(listing_fd);
    return common::err(failure("cannot list", folder, error));
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    // readdir answers null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    // Copied, since the next readdir may reuse the entry. "." and ".." are listed too.
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  if (error != 0) return common::err(failure("cannot list", folder, error));
  return names;
}

// Owns the descriptor but not the file on disk: removing that is left to write_atomically.
struct Temporary {
  std::filesystem::path path;
  Descriptor file;
};

// Created new, never opened through a link or onto a FIFO someone placed
// there: a taken name is tried again under another.
common::Result<Temporary, std::string> create_temporary(const std::filesystem::path& path) {
  int error = 0;
  // Only a taken name is worth another try; other errors return at once. After eight taken names
  // the last error is reported.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path temporary = temporary_name(path);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{std::move(temporary), Descriptor(fd)};
    error = errno;
    if (error != EEXIST) return common::err(failure("cannot create", temporary, error));
  }
  return common::err(failure("cannot create a temporary file for", path, error));
}

// The order matters. The bytes are flushed before the rename, so that a crash cannot leave the
// target's name on unwritten content. An error before the rename leaves the old target in place;
// one after it means the new content is there but perhaps not yet durable.
common::Status<std::string> write_and_replace(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              const std::filesystem::path& temporary,
                                              Descriptor& file) {
  // The mode asked at creation is narrowed by the umask, never widened: set it whole.
  if (::fchmod(file.get(), 0600) != 0) {
    return common::err(failure("cannot make private", temporary, errno));
  }
  if (auto written = write_all(file.get(), bytes, temporary); !written.ok()) return written;
  if (::fsync(file.get()) != 0) return common::err(failure("cannot flush", temporary, errno));
  // Closed by hand because a close can still report a failed write, which the destructor would
  // drop.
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

}  // namespace

common::Status<std::string> write_atomically(const std::filesystem::path& path,
                                             std::string_view bytes) {
  auto created = create_temporary(path);
  if (!created.ok()) return common::err(created.error());
  // References into `created`, which keeps the descriptor open until this function returns.
  auto& [temporary, file] = created.value();
  auto written = write_and_replace(path, bytes, temporary, file);
  // If the failure came after the rename, the temporary name is already gone and this finds
  // nothing.
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

TemporarySweep remove_stale_temporaries(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view)>& is_own_stem,
                                        std::int64_t modified_before_unix_seconds,
                                        const std::stop_token& stop) {
  TemporarySweep sweep;
  const auto failed = [&sweep](std::string error) {
    // The list is capped, while `failed` goes on counting, so a folder full of failures cannot
    // fill the memory with texts.
    if (sweep.errors.size() < kSweepErrorsKept) sweep.errors.push_back(std::move(error));
    ++sweep.failed;
  };
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) {
    if (errno != ENOENT) failed(failure("cannot open", folder, errno));
    return sweep;
  }
  // The names are gathered before anything is removed, so the removals cannot disturb the listing.
  auto names = list_names(directory.get(), folder);
  if (!names.ok()) {
    failed(names.error());
    return sweep;
  }
  for (const std::string& name : names.value()) {
    if (stop.stop_requested()) break;
    const auto stem = temporary_stem(name);
    if (!stem || !is_own_stem(*stem)) continue;
    // Looked at and removed by name within the open folder: a link is seen as
    // itself, never followed.
    struct stat info {};
    if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing, perhaps swept by another process: not a failure.
      if (errno != ENOENT) failed(failure("cannot look at", folder / name, errno));
      continue;
    }
    // The cutoff is exclusive and compared in whole seconds: a file modified in that very second
    // stays.
    if (!S_ISREG(info.st_mode) || info.st_mtim.tv_sec >= modified_before_unix_seconds) continue;
    if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
      if (errno != ENOENT) failed(failure("cannot remove", folder / name, errno));
      continue;
    }
    ++sweep.removed;
  }
  return sweep;
}

common::Status<std::string> make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return common::ok_unit;
  struct stat info {};
  // stat follows links, so a link to a folder counts as a folder.
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return common::ok_unit;
    return common::err(folder.string() + " is not a folder");
  }
  // Parents are made first: for /a/b/c with only /a present, b and then c. The root is its own
  // parent, and the comparison ends the recursion there.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = make_private_folders(folder.parent_path()); !parent.ok()) return parent;
  }
  // Another process may make the folder after the check above, so EEXIST is accepted.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return common::err(failure("cannot create", folder, errno));
  }
  return common::ok_unit;
}

FileRead read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  FileRead read;
  // Non-blocking, so that a FIFO answers at once instead of waiting for a
  // writer; a link is refused rather than read wherever it leads.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      read.outcome = FileRead::Outcome::Missing;
    } else if (errno == ELOOP) {
      read.error = "cannot read " + path.string() + ": it is a link";
    } else {
      read.error = failure("cannot read", path, errno);
    }
    return read;
  }
  struct stat info {};
  // Asks the open descriptor rather than the path, so the file checked is the one that is read.
  if (::fstat(file.get(), &info) != 0) {
    read.error = failure("cannot read", path, errno);
    return read;
  }
  if (!S_ISREG(info.st_mode)) {
    read.error = "cannot read " + path.string() + ": not a regular file";
    return read;
  }
  const auto too_large = [&] {
    read.error =
        "cannot read " + path.string() + ": larger than " + std::to_string(max_bytes) + " bytes";
    read.bytes.clear();
    return read;
  };
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
  // The size may change while it is read: never take more than the bound allows.
  read.bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes) + 1);
  std::size_t filled = 0;
  for (;;) {
    // The buffer has one byte more than the expected size. For four bytes and a bound of 4 it
    // holds five: the first read fills four, the next answers 0, and the file fits. A fifth byte
    // would fill the buffer and prove the file too large.
    if (filled == read.bytes.size()) {
      if (filled > max_bytes) return too_large();
      // Reached when the file holds more than its reported size. From a size of 0 the buffer grows
      // 1, 3, 7 and so on, up to one past the bound.
      read.bytes.resize(std::min(filled * 2 + 1, max_bytes + 1));
    }
    const ssize_t got = ::read(file.get(), read.bytes.data() + filled, read.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      read.error = failure("cannot read", path, errno);
      read.bytes.clear();
      return read;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_bytes) return too_large();
  // Cuts off the spare byte, and more if the file shrank meanwhile.
  read.bytes.resize(filled);
  read.outcome = FileRead::Outcome::Read;
  return read;
}

}  // namespace common
