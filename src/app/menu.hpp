#pragma once

// The application menu: the shell's default menu with Kelvara's one item of
// its own, "Settings…", which asks the page to open its settings.

#include <string>
#include <string_view>

#include "command/command.hpp"
#include "common/result.hpp"
#include "platform/menu.hpp"
#include "platform/shell.hpp"

namespace app {

inline constexpr std::string_view kSettingsItemId = "settings";
inline constexpr std::string_view kSettingsItemText = "Settings\u2026";
inline constexpr std::string_view kSettingsAccelerator = "CmdOrCtrl+,";
inline constexpr std::string_view kSettingsEvent = "menu://settings";

// The menu with "Settings…" and a separator after it as the third and fourth
// entries of its first entry, when that is a submenu; otherwise unchanged.
platform::Menu with_settings_item(platform::Menu menu);

// Builds the default menu, adds the item, sets it and registers the handler.
common::Status<std::string> install_menu(platform::Shell& shell);

// The menu-event handler: "settings" announces itself to the page; every
// other item is the shell's own business.
void on_menu_event(platform::Shell& shell, std::string_view item_id);

// `open_app_menu`: the page opens the same menu from the card (its menu button
// and its header's context menu) at {x, y}, logical pixels of the page.
command::Answer open_app_menu_body(const command::Args& args, platform::Shell& shell);

}  // namespace app
