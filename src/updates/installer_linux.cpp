/*
 * Carries an update from the feed to a restarted program on Linux. check() finds a newer release,
 * download() returns its package once the signature holds, and install() unpacks that package
 * beside the installed folder and exchanges the two. restart_installed then replaces the process
 * image with the program that install() named. Errors travel back as texts; a failure while
 * staging ends the install before the installed folder is touched.
 */
#include "updates/installer_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/json.hpp"
#include "platform/installed_layout.hpp"
#include "updates/feed.hpp"
#include "updates/fetch.hpp"
#include "updates/minisign.hpp"

namespace updates {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFeedBytes = 64 * 1024;
constexpr std::string_view kNotInstalled = "This copy of Kelvara was not installed from a package.";

// Flushes a folder's own entries to disk, so that names created or exchanged in it can outlast a
// crash. It does not flush the contents of the files inside.
common::Status<std::string> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::err("Couldn't open " + folder.string());
  ::fsync(fd);
  ::close(fd);
  return common::ok_unit;
}

class LinuxInstaller final : public Installer {
 public:
  LinuxInstaller(InstallerSettings settings, LinuxInstallerOptions options)
      : settings_(std::move(settings)), options_(std::move(options)) {}

  common::Result<std::optional<Release>, std::string> check() override {
    auto fetched = fetch_https(settings_.feed_url, fetch_options(kMaxFeedBytes), "the update feed");
    if (!fetched.ok()) return common::err(fetched.error());
    // A 204 has no body to parse, so it has to be handled before read_release, which would refuse
    // an empty reply.
    if (fetched->status == 204) return std::optional<Release>();
    auto release = read_release(fetched->body);
    if (!release.ok())
      return common::err("The update feed sent something unexpected (" + release.error() + ").");
    if (!is_newer(release->version, settings_.running_version)) return std::optional<Release>();
    return std::optional<Release>(std::move(release).value());
  }

  common::Result<std::string, std::string> download(const Release& release) override {
    // The key and the signature are parsed before the package is fetched, so a damaged one costs
    // no large download.
    auto key = read_public_key_base64(settings_.section.public_key);
    if (!key.ok()) return common::err("The update signing key is damaged: " + key.error());
    auto signature = read_signature(release.signature);
    if (!signature.ok())
      return common::err("The update's signature is damaged: " + signature.error());
    auto fetched =
        fetch_https(release.url, fetch_options(options_.max_package_bytes), "the update package");
    if (!fetched.ok()) return common::err(fetched.error());
    // The bytes checked here are the bytes that install() unpacks.
    if (auto verified = verify(*key, *signature, fetched->body); !verified.ok()) {
      return common::err(verified.error());
    }
    return std::move(fetched->body);
  }

  // Expects the bytes download() returned for this same release: the signature is not checked
  // again here, and stage() compares the package's version with release.version.
  common::Result<fs::path, std::string> install(const Release& release,
                                                const std::string& package) override {
    if (!options_.installed_root) return common::err(std::string(kNotInstalled));
    const fs::path root = *options_.installed_root;
    if (!platform::installed_version(root)) return common::err(std::string(kNotInstalled));
    // The staging folder is a sibling of the root because a rename cannot cross file systems. With
    // root /opt/kelvara and process 4321 it is /opt/.kelvara.update-4321.
    const fs::path staging = root.parent_path() / ("." + root.filename().string() + ".update-" +
                                                   std::to_string(::getpid()));
    std::error_code ignored;
    // Clears what an earlier process with the same number may have left, so that unpacking does
    // not mix with old files.
    fs::remove_all(staging, ignored);

    auto outcome = stage(release, package, staging);
    if (outcome.ok()) outcome = swap(staging, root);
    // After a swap the staging path holds the old copy; before it, the
    // unfinished new one. Either way it goes.
    fs::remove_all(staging, ignored);
    if (!outcome.ok()) return common::err(outcome.error());
    // The exchange keeps the root's name, so this path now leads to the new copy.
    return root / "bin" / "kelvara";
  }

 private:
  FetchOptions fetch_options(std::size_t max_bytes) const {
    FetchOptions options;
    options.limit = settings_.request_limit;
    options.max_bytes = max_bytes;
    options.trusted_bundle = settings_.section.trusted_bundle;
    options.version = settings_.running_version;
    return options;
  }

  common::Status<std::string> stage(const Release& release, const std::string& package,
                                    const fs::path& staging) {
    if (auto unpacked = unpack_package(package, staging, options_.unpack); !unpacked.ok()) {
      return unpacked;
    }
    const auto version = platform::installed_version(staging);
    // The unpacked folder has to state the version the feed announced; a package of another
    // release is refused even when its signature is good.
    if (!version || *version != release.version) {
      return common::err("The update package does not hold Kelvara " + release.version + ".");
    }
    const fs::path program = staging / "bin" / "kelvara";
    // symlink_status does not follow links, so a link in the program's place is refused. access()
    // then asks whether this process may execute the file.
    if (!fs::is_regular_file(fs::symlink_status(program)) || ::access(program.c_str(), X_OK) != 0) {
      return common::err("The update package has no program to start.");
    }
    return sync_folder(staging);
  }

  // Exchanges the two folders in one step, so the root's path exists throughout; removing the old
  // folder and then renaming would leave a gap. Both paths must exist beforehand. The parent is
  // flushed afterwards because it holds both names.
  static common::Status<std::string> swap(const fs::path& staging, const fs::path& root) {
    if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(),
                  RENAME_EXCHANGE) != 0) {
      return common::err("Couldn't replace " + root.string() + ": " +
                         std::error_code(errno, std::generic_category()).message());
    }
    return sync_folder(root.parent_path());
  }

  InstallerSettings settings_;
  LinuxInstallerOptions options_;
};

// The kernel separates the arguments with NUL bytes, so splitting on NUL keeps spaces and empty
// arguments intact. If the file cannot be read, the list stays empty.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

}  // namespace

std::unique_ptr<Installer> make_linux_installer(InstallerSettings settings,
                                                LinuxInstallerOptions options) {
  return std::make_unique<LinuxInstaller>(std::move(settings), std::move(options));
}

common::Result<std::unique_ptr<Installer>, std::string> linux_installer_factory(
    const InstallerSettings& settings) {
  LinuxInstallerOptions options;
  // Without an installed root the installer is still made: check() and download() work, and
  // install() refuses.
  options.installed_root = platform::installed_root();
  return make_linux_installer(settings, std::move(options));
}

common::Status<std::string> restart_installed(const fs::path& program) {
  std::vector<std::string> arguments = own_arguments();
  // Programs expect at least their own name as first argument, so an empty list gets the program's
  // path.
  if (arguments.empty()) arguments.push_back(program.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which therefore must stay unchanged until
  // execv. The null pointer added below marks the end of the list.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* item = ::readdir(fds)) {
      const int fd = std::atoi(item->d_name);
      // Descriptors are marked to close on exec, not closed here, so they stay usable if execv
      // fails. The entries "." and ".." read as 0 and are skipped with the standard three; the
      // listing's own descriptor is left to closedir.
      if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(fds);
  }
  // A successful exec discards unwritten stdio buffers, so pending output has to be flushed first.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached just when execv failed, since a successful call does not return.
  return common::err(program.string() + ": " + std::strerror(errno));
}

}  // namespace updates
