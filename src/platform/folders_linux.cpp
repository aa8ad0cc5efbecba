/*
 * Finds each per-user folder from its environment variable or, failing that, from the home folder,
 * then creates it and checks that it is private. The three public getters share resolve(), which
 * works on one slot per folder and remembers the path after the first success.
 * make_private_folder() does the work on disk, and its refusal travels back to the caller as an
 * error text, so no path is handed out before its folder has passed the checks.
 */
#include "platform/folders_linux.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace platform {

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer getenv returned.
    return std::string(value);
  };
}

namespace {

std::optional<std::filesystem::path> absolute_from_env(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

common::Result<std::filesystem::path, std::string> home_folder(const EnvLookup& env) {
  if (auto home = absolute_from_env(env, "HOME")) return *home;
  // Backs the strings that entry points to, so pw_dir has to be copied into a path before this
  // function returns.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A zero return alone is not enough: getpwuid_r also returns 0 when the user has no entry, and
  // then leaves found null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return common::err(std::string("no home folder: HOME is unset and the user has no home entry"));
}

}  // namespace

XdgFolders::XdgFolders(std::string app_id, EnvLookup env)
    : app_id_(std::move(app_id)), env_(std::move(env)) {}

common::Result<std::filesystem::path, std::string> XdgFolders::resolve(Slot& slot) {
  // Held through the disk work too, so simultaneous first calls resolve a folder once. A failure
  // is not stored, and the next call tries again.
  std::lock_guard lock(mutex_);
  if (slot.resolved) return *slot.resolved;
  std::filesystem::path base;
  if (auto from_env = absolute_from_env(env_, slot.variable)) {
    base = *from_env;
  } else {
    auto home = home_folder(env_);
    if (!home.ok()) return common::err(home.error());
    // With HOME=/home/user and XDG_CONFIG_HOME=cfg, the relative value is ignored and the base
    // becomes /home/user/.config.
    base = home.value() / slot.home_relative;
  }
  std::filesystem::path folder = base / app_id_;
  if (auto made = make_private_folder(folder); !made.ok()) return common::err(made.error());
  slot.resolved = folder;
  return folder;
}

common::Result<std::filesystem::path, std::string> XdgFolders::config_folder() {
  return resolve(config_);
}
common::Result<std::filesystem::path, std::string> XdgFolders::data_folder() {
  return resolve(data_);
}
common::Result<std::filesystem::path, std::string> XdgFolders::cache_folder() {
  return resolve(cache_);
}

common::Status<std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    // Missing parents get the default mode under the umask; only the last folder is made 0700.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
      return common::err("cannot create " + folder.parent_path().string() + ": " + error.message());
  }
  // EEXIST says only that something has this name; whether it is a usable folder is decided below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return common::err("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  // Opened without following a link, the folder checked is the folder
  // tightened; a link is followed only to check where it leads.
  struct stat entry {};
  const bool is_link = ::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  const int descriptor =
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW));
  if (descriptor < 0) {
    if (errno == ENOTDIR) return common::err(folder.string() + " is not a folder");
    return common::err("cannot open " + folder.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  const bool read = ::fstat(descriptor, &info) == 0;
  // Saved at once, since the calls that follow, close among them, may overwrite errno before the
  // message is built.
  const int read_errno = errno;
  // These files are private: an own folder made with looser rights is tightened.
  const bool tighten =
      read && !is_link && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700;
  const bool tightened = tighten && ::fchmod(descriptor, 0700) == 0;
  const int chmod_errno = errno;
  // Keeps the copy in step with the disk for the checks below: an own folder found at 0775 is now
  // 0700 and passes, where the stale mode would have it refused.
  if (tightened) info.st_mode = (info.st_mode & ~07777) | 0700;
  ::close(descriptor);

  if (!read)
    return common::err("cannot read " + folder.string() + ": " + std::strerror(read_errno));
  if (tighten && !tightened) {
    return common::err("cannot make " + folder.string() +
                       " private: " + std::strerror(chmod_errno));
  }
  if (info.st_uid != ::geteuid()) {
    return common::err(folder.string() +
                       " belongs to another user; Kelvara keeps private files there and will not "
                       "use it");
  }
  // An own folder that is not a link is 0700 by now, so this decides about link targets: one at
  // 0755 is accepted, one at 0775 refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return common::err(folder.string() +
                       " can be written by other users; Kelvara keeps private files there and "
                       "will not use it");
  }
  return common::ok_unit;
}

}  // namespace platform
