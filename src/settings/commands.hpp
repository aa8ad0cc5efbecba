#pragma once

// The page's settings commands, over the model state.

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "settings/settings.hpp"

namespace settings {

// The SettingsView; with a poisoned settings lock, the defaults' view.
command::Answer get_settings_body(const command::Args& args, const ModelHandle& model);
// Always refused: this build talks to models only through the maker's service.
asio::awaitable<command::Answer> save_settings_body(command::Args args);
// The stored level's name, or null (none stored, or a poisoned level lock).
command::Answer get_experience_body(const command::Args& args, const ModelHandle& model);
// Saves the level first, then keeps it in memory; a failed save changes nothing.
command::Answer set_experience_body(const command::Args& args, const ModelHandle& model);

}  // namespace settings
