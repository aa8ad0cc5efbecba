#include "updates/updates.hpp"

namespace updates {

std::string_view channel_name(Channel channel) {
  return channel == Channel::Pilot ? "pilot" : "stable";
}

std::shared_ptr<Updates> Updates::load(std::filesystem::path config_folder) {
  return std::shared_ptr<Updates>(new Updates(std::move(config_folder), Channel::Stable));
}

}  // namespace updates
