/*
 * Adds one item to the shell's default menu, installs the result with a handler, and opens the
 * menu at a point the page gives. A chosen item comes back through that handler to on_menu_event,
 * which tells the page. The handler keeps a plain pointer to the shell, so the shell must outlive
 * it.
 */
#include "app/menu.hpp"

#include <algorithm>

#include "common/diag.hpp"

namespace app {

platform::Menu with_settings_item(platform::Menu menu) {
  if (menu.entries.empty() || menu.entries.front().kind != platform::MenuEntry::Kind::Submenu) {
    return menu;
  }
  auto& entries = menu.entries.front().children;
  // A short application submenu takes the item at its end.
  const std::size_t at = std::min<std::size_t>(2, entries.size());
  entries.insert(
      entries.begin() + static_cast<std::ptrdiff_t>(at),
      platform::MenuEntry::item(std::string(kSettingsItemId), std::string(kSettingsItemText),
                                std::string(kSettingsAccelerator)));
  // With two or more entries the item lands at index 2 and this separator at 3; with a single
  // entry they land at 1 and 2.
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at + 1),
                 platform::MenuEntry::separator());
  return menu;
}

common::Status<std::string> install_menu(platform::Shell& shell) {
  auto menu = shell.default_menu();
  if (!menu.ok()) return common::err(menu.error());
  platform::Shell* target = &shell;
  return shell.set_menu(with_settings_item(std::move(menu).value()),
                        [target](std::string_view item_id) { on_menu_event(*target, item_id); });
}

// Capping at 1,048,576 before the cast keeps a large u32 from turning negative: 4,294,967,295
// becomes 1,048,576, not -1.
command::Answer open_app_menu_body(const command::Args& args, platform::Shell& shell) {
  // The page's coordinates are u32 by the table; a window is far smaller.
  const platform::Point at{
      static_cast<std::int32_t>(std::min<std::uint64_t>(args.unsigned_integer("x"), 1u << 20)),
      static_cast<std::int32_t>(std::min<std::uint64_t>(args.unsigned_integer("y"), 1u << 20))};
  auto opened = shell.open_menu(at);
  if (!opened.ok()) return command::Answer::plain_error(opened.error());
  return command::Answer::null();
}

void on_menu_event(platform::Shell& shell, std::string_view item_id) {
  if (item_id != kSettingsItemId) return;
  auto sent = shell.emit(kSettingsEvent, "null");
  // A menu handler has no caller to answer, so a failed event is only logged.
  if (!sent.ok()) common::diag_line("menu: could not announce Settings (" + sent.error() + ")");
}

}  // namespace app
