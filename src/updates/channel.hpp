#pragma once

// The update channel: which release feed Kelvara follows.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace updates {

enum class Channel { Stable, Pilot };

// "stable" or "pilot".
std::string_view channel_name(Channel channel);

// Reads "stable" or "pilot" (exact, lower case), or the one-entry object form
// whose only key is the channel's name ({"pilot": null}). Anything else is
// none.
std::optional<Channel> read_channel(const nlohmann::json& value);

}  // namespace updates
