/*
 * Turns a channel into its name and reads it back from JSON, where both accepted forms go through
 * the same exact comparison.
 */
#include "updates/channel.hpp"

#include <nlohmann/json.hpp>

namespace updates {

std::string_view channel_name(Channel channel) {
  return channel == Channel::Pilot ? "pilot" : "stable";
}

namespace {

std::optional<Channel> channel_named(std::string_view name) {
  if (name == "stable") return Channel::Stable;
  if (name == "pilot") return Channel::Pilot;
  return std::nullopt;
}

}  // namespace

std::optional<Channel> read_channel(const nlohmann::json& value) {
  if (value.is_string()) return channel_named(value.get_ref<const std::string&>());
  // The size is checked first because an empty object has no first key to read.
  if (value.is_object() && value.size() == 1) return channel_named(value.begin().key());
  return std::nullopt;
}

}  // namespace updates
