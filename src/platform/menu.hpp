#pragma once

// The application menu as plain data: the shell builds its default menu as a
// value, the application edits it, and the shell turns it into native menus.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MenuEntry {
  enum class Kind {
    Item,        // an item of the application's own, reported to the menu-event handler by id
    Predefined,  // a standard item the shell carries out itself ("quit", "copy", ...), named by id
    Separator,
    Submenu,
  };

  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  // "CmdOrCtrl+," style: modifiers joined with '+', then the key; empty for none.
  std::string accelerator;
  bool enabled = true;
  std::vector<MenuEntry> children;  // only for submenus

  static MenuEntry item(std::string id, std::string text, std::string accelerator = {});
  static MenuEntry predefined(std::string id, std::string text, std::string accelerator = {});
  static MenuEntry separator();
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> children);
};

struct Menu {
  std::vector<MenuEntry> entries;
};

// Called on the main thread with the id of the chosen item.
using MenuHandler = std::function<void(std::string_view item_id)>;

// The standard menu of a desktop application named `product`: an application
// submenu first, then Edit and Window.
Menu standard_menu(std::string_view product);

// An accelerator split into its parts; `valid` is false for text this shell
// cannot bind (unknown modifier, empty key).
struct Accelerator {
  bool valid = false;
  bool primary = false;  // CmdOrCtrl / Ctrl / Control
  bool shift = false;
  bool alt = false;
  std::string key;  // one character ("," or "q") or a key name ("F10")
};
Accelerator parse_accelerator(std::string_view text);

}  // namespace platform
