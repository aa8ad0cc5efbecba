#pragma once

// The model side's settings as start-up registers them. For now the defaults
// only: reading "settings.json" and "preferences.json" comes with the model
// settings subsystem, which replaces this file with the same entry points.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"

namespace settings {

// The provider settings (shown, never used for requests).
struct Settings {
  std::string base_url;
  std::string model;
  std::string api_key;
};

// The producer's experience level.
enum class Experience { NewToLive, FinishesTracks, MixesForOthers };

// Never fails: a missing or unusable file gives the defaults.
Settings load(const std::filesystem::path& config_folder);
// Never fails: a missing or unusable file gives none.
std::optional<Experience> load_experience(const std::filesystem::path& config_folder);

// The model side's shared state: the configuration folder, and the settings
// and the level, each behind its own lock.
struct ModelState {
  ModelState(std::filesystem::path folder, Settings provider, std::optional<Experience> level)
      : config_folder(std::move(folder)),
        settings(std::move(provider)),
        experience(std::move(level)) {}

  const std::filesystem::path config_folder;
  common::Guarded<Settings> settings;
  common::Guarded<std::optional<Experience>> experience;
};

}  // namespace settings
