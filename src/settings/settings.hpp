#pragma once

// The model side's small configuration: the provider settings, read once
// from "settings.json" and only ever shown; the producer's experience level,
// kept in "preferences.json"; and the shared state that holds them (the
// writer of "updates.json" is update_channel.hpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace settings {

inline constexpr std::string_view kDefaultModel = "minimax/minimax-m3";
// A public aggregator's chat-completions API. Shown only: no request goes there.
inline constexpr std::string_view kDefaultBaseUrl = "https://openrouter.ai/api/v1";

// The provider settings (shown, never used for requests). The key never
// leaves the native side.
struct Settings {
  std::string base_url{kDefaultBaseUrl};
  std::string model{kDefaultModel};
  std::string api_key;
};

// What the page sees of the settings: {"base_url","model","has_key"}.
common::OrderedJson settings_view(const Settings& settings);

// The producer's experience level.
enum class Experience { NewToLive, FinishesTracks, MixesForOthers };

// "new_to_live", "finishes_tracks", "mixes_for_others".
std::string_view experience_name(Experience level);
// The level named exactly (case included), or none.
std::optional<Experience> experience_from_name(std::string_view name);

// Never fails: a missing or unusable "settings.json" gives the defaults, all
// three of them; an empty or blank model name gives the default model.
Settings load(const std::filesystem::path& config_folder);
// Never fails: a missing or unusable "preferences.json" gives none.
std::optional<Experience> load_experience(const std::filesystem::path& config_folder);

// Replaces "preferences.json" atomically with {"experience":"<level>"},
// creating the folder (0700) first.
common::Status<std::string> save_experience(const std::filesystem::path& config_folder,
                                            Experience level);

// The model side's shared state, built once at start-up. The folder never
// changes and is read without a lock; the settings (never changed after
// start-up) and the level (written only by set_experience on the main thread,
// read by completion rounds on the runtime) each have their own lock, held
// only to copy or store a value.
struct ModelState {
  ModelState(std::filesystem::path folder, Settings provider, std::optional<Experience> level)
      : config_folder(std::move(folder)),
        settings(std::move(provider)),
        experience(std::move(level)) {}

  const std::filesystem::path config_folder;
  common::Guarded<Settings> settings;
  common::Guarded<std::optional<Experience>> experience;
};

using ModelHandle = std::shared_ptr<ModelState>;

// The level for a completion round: the stored one, else (none stored, or a
// poisoned lock) "finishes_tracks".
Experience current_experience(ModelState& state);

}  // namespace settings
