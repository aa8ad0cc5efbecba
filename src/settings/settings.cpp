#include "settings/settings.hpp"

namespace settings {

Settings load(const std::filesystem::path& config_folder) {
  (void)config_folder;
  return Settings{};
}

std::optional<Experience> load_experience(const std::filesystem::path& config_folder) {
  (void)config_folder;
  return std::nullopt;
}

}  // namespace settings
