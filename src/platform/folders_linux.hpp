#pragma once

// The XDG base directories: $XDG_CONFIG_HOME/<id> (else ~/.config/<id>),
// $XDG_DATA_HOME/<id> (else ~/.local/share/<id>), $XDG_CACHE_HOME/<id> (else
// ~/.cache/<id>). A variable that is empty or holds a relative path is ignored,
// as the XDG rules say.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace platform {

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_environment();

class XdgFolders final : public Folders {
 public:
  XdgFolders(std::string app_id, EnvLookup env = process_environment());

  common::Result<std::filesystem::path, std::string> config_folder() override;
  common::Result<std::filesystem::path, std::string> data_folder() override;
  common::Result<std::filesystem::path, std::string> cache_folder() override;

 private:
  struct Slot {
    const char* variable;
    const char* home_relative;
    std::optional<std::filesystem::path> resolved;
  };
  common::Result<std::filesystem::path, std::string> resolve(Slot& slot);

  std::string app_id_;
  EnvLookup env_;
  std::mutex mutex_;
  Slot config_{"XDG_CONFIG_HOME", ".config", std::nullopt};
  Slot data_{"XDG_DATA_HOME", ".local/share", std::nullopt};
  Slot cache_{"XDG_CACHE_HOME", ".cache", std::nullopt};
};

// Creates `folder` (and its parents) if needed and makes it private: mode
// 0700 when the user owns it and it is not a symbolic link (a link's target
// is left as it is). Refuses a path that is not a folder, and a folder that
// belongs to another user or that others can write to.
common::Status<std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace platform
