#include "platform/folders_linux.hpp"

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
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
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
  std::lock_guard lock(mutex_);
  if (slot.resolved) return *slot.resolved;
  std::filesystem::path base;
  if (auto from_env = absolute_from_env(env_, slot.variable)) {
    base = *from_env;
  } else {
    auto home = home_folder(env_);
    if (!home.ok()) return common::err(home.error());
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
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
      return common::err("cannot create " + folder.parent_path().string() + ": " + error.message());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return common::err("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return common::err("cannot read " + folder.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) return common::err(folder.string() + " is not a folder");
  // An existing folder may have been made with looser rights; these files are private.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return common::err("cannot make " + folder.string() + " private: " + std::strerror(errno));
  }
  return common::ok_unit;
}

}  // namespace platform
