/*
 * Unpacks a gzip-compressed tar held in memory into a folder it creates itself. Each entry's name
 * and type are checked before anything is written for it, and file contents go through write_file,
 * which shares one running byte total across the archive. Symbolic links are only collected during
 * the pass and are made once the last file is written. The first problem ends the work with an
 * error, and what was already unpacked stays in the folder for the caller to deal with.
 */
#include "updates/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace updates {

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr free the reader on each of the early returns in unpack_package.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// `why` continues the sentence after the path, as in "../x leaves the application folder", so it
// takes no capital and no full stop.
common::Status<std::string> refuse(const std::string& path, std::string_view why) {
  return common::err("The update package is not safe to install: " + path + " " + std::string(why) +
                     ".");
}

// A relative path of plain names: no "", ".", ".." or absolute start.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    // Whole parts are compared, so "a/../b" is refused while a name that merely contains dots,
    // such as "notes..txt", passes.
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Tar writers put "./" in front and "/" after folder names.
std::string tidy(std::string path) {
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "./bin/" becomes "bin", and "./" alone becomes empty, which the caller treats as the root
  // folder.
  return path;
}

common::Status<std::string> write_file(archive* reader, const fs::path& target, mode_t mode,
                                       std::size_t& total, const UnpackLimits& limits) {
  // O_EXCL makes a second entry with the same name fail instead of overwriting the first, and
  // O_NOFOLLOW refuses a link in the last part of the path.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return common::err("Couldn't write " + target.string() + ": " +
                       std::error_code(errno, std::generic_category()).message());
  std::vector<char> buffer(64 * 1024);
  common::Status<std::string> outcome = common::ok_unit;
  for (;;) {
    // 0 marks the end of this entry's data, and a negative count means libarchive could not read
    // it.
    const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      outcome = common::err(std::string("The update package is damaged: ") +
                            archive_error_string(reader));
      break;
    }
    // Counts unpacked bytes, so a small archive that expands enormously is stopped too. The test
    // comes before the write, so the block that crosses the limit never reaches the disk.
    total += static_cast<std::size_t>(got);
    if (total > limits.max_total_bytes) {
      outcome = common::err("The update package is larger than Kelvara accepts.");
      break;
    }
    // write may take only part of the block, so the loop goes on from where it stopped. A call
    // interrupted by a signal is repeated.
    for (la_ssize_t written = 0; written < got;) {
      const ssize_t n =
          ::write(fd, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        outcome = common::err("Couldn't write " + target.string() + ": " +
                              std::error_code(errno, std::generic_category()).message());
        break;
      }
      written += n;
    }
    // The break on a failed write leaves only the inner loop, so the outer one has to be ended
    // here.
    if (!outcome.ok()) break;
  }
  // Success is reported only after the data has been flushed, so a late disk error still fails the
  // unpacking.
  if (outcome.ok() && ::fsync(fd) != 0) {
    outcome = common::err("Couldn't write " + target.string());
  }
  ::close(fd);
  return outcome;
}

}  // namespace

common::Status<std::string> unpack_package(std::string_view package, const fs::path& into,
                                           UnpackLimits limits) {
  std::error_code error;
  // create_directory answers false without an error when the folder already exists, so both
  // results are tested to insist on a new one.
  if (!fs::create_directory(into, error) || error) {
    return common::err("Couldn't create " + into.string() + ": " + error.message());
  }
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  // Only gzip and tar are enabled, which keeps libarchive's other formats away from the package
  // bytes.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return common::err("The update package is not a .tar.gz archive.");
  }

  std::vector<std::pair<fs::path, std::string>> links;  // made after everything else
  std::size_t total = 0;
  std::size_t entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A mere warning from libarchive also counts as damage.
    if (status != ARCHIVE_OK) {
      return common::err(std::string("The update package is damaged: ") +
                         archive_error_string(reader.get()));
    }
    // Counts before comparing, so with a limit of 20,000 the 20,001st entry is refused. The "./"
    // entry counts as well.
    if (++entries > limits.max_entries) {
      return common::err("The update package has more files than Kelvara accepts.");
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string original = raw ? raw : "";
    const std::string path = tidy(original);
    if (path.empty() && archive_entry_filetype(entry) == AE_IFDIR) continue;  // "./" itself
    if (!plain_relative(path) || path.find('\0') != std::string::npos) {
      return refuse(original, "leaves the application folder");
    }
    // Tested before the type, because a hard link can be reported as a regular file and would
    // otherwise be unpacked as one.
    if (archive_entry_hardlink(entry)) return refuse(original, "is a hard link");
    const fs::path target = into / path;
    // Drops setuid, setgid and sticky bits and write access for group and others: 04777 becomes
    // 0755.
    const mode_t mode = archive_entry_perm(entry) & 0755;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        fs::create_directories(target, error);
        if (error)
          return common::err("Couldn't create " + target.string() + ": " + error.message());
        break;
      case AE_IFREG: {
        // An archive need not list a folder before the files in it, so missing parents are made
        // here.
        fs::create_directories(target.parent_path(), error);
        if (error)
          return common::err("Couldn't create " + target.string() + ": " + error.message());
        // The owner can always read and write the file, so 0444 becomes 0644 before the umask
        // applies.
        if (auto written = write_file(reader.get(), target, mode | 0600, total, limits);
            !written.ok()) {
          return written;
        }
        break;
      }
      case AE_IFLNK: {
        const char* link = archive_entry_symlink(entry);
        const std::string destination = link ? link : "";
        // A target such as "../lib" is refused even where it would resolve inside the folder.
        if (!plain_relative(destination)) return refuse(original, "links outside the folder");
        // If the link were made now, a later entry named beneath it would be written through it.
        links.emplace_back(target, destination);
        break;
      }
      default:
        return refuse(original, "is not a file, folder or link");
    }
  }
  // create_symlink fails when the name is already taken, so a link can't replace an unpacked file.
  for (const auto& [target, destination] : links) {
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::create_symlink(destination, target, error);
    if (error) return common::err("Couldn't create " + target.string() + ": " + error.message());
  }
  return common::ok_unit;
}

}  // namespace updates
