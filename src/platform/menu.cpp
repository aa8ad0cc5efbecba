/*
 * Builds menus as plain values and splits accelerator text into modifiers and a key. The factory
 * functions fill only the fields their kind uses, and the standard menu is assembled from them as
 * a tree. Accelerators stay unparsed text in the entries; the parser is a separate step that keeps
 * no state.
 */
#include "platform/menu.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

MenuEntry MenuEntry::item(std::string id, std::string text, std::string accelerator) {
  MenuEntry entry;
  entry.kind = Kind::Item;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.accelerator = std::move(accelerator);
  return entry;
}

MenuEntry MenuEntry::predefined(std::string id, std::string text, std::string accelerator) {
  // Built as an ordinary item first, so the kind must be overwritten afterwards.
  MenuEntry entry = item(std::move(id), std::move(text), std::move(accelerator));
  entry.kind = Kind::Predefined;
  return entry;
}

MenuEntry MenuEntry::separator() {
  MenuEntry entry;
  entry.kind = Kind::Separator;
  return entry;
}

MenuEntry MenuEntry::submenu(std::string text, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = Kind::Submenu;
  entry.text = std::move(text);
  entry.children = std::move(children);
  return entry;
}

Menu standard_menu(std::string_view product) {
  const std::string name(product);
  Menu menu;
  menu.entries.push_back(
      MenuEntry::submenu(name, {
                                   MenuEntry::predefined("about", "About " + name),
                                   MenuEntry::separator(),
                                   MenuEntry::predefined("hide", "Hide " + name, "CmdOrCtrl+H"),
                                   MenuEntry::separator(),
                                   MenuEntry::predefined("quit", "Quit " + name, "CmdOrCtrl+Q"),
                               }));
  // The web view handles the editing keys itself; these items only show them.
  menu.entries.push_back(
      MenuEntry::submenu("Edit", {
                                     MenuEntry::predefined("undo", "Undo"),
                                     MenuEntry::predefined("redo", "Redo"),
                                     MenuEntry::separator(),
                                     MenuEntry::predefined("cut", "Cut"),
                                     MenuEntry::predefined("copy", "Copy"),
                                     MenuEntry::predefined("paste", "Paste"),
                                     MenuEntry::predefined("select_all", "Select All"),
                                 }));
  menu.entries.push_back(
      MenuEntry::submenu("Window", {
                                       MenuEntry::predefined("minimize", "Minimize"),
                                       MenuEntry::predefined("close", "Close Window"),
                                   }));
  return menu;
}

Accelerator parse_accelerator(std::string_view text) {
  Accelerator parsed;
  if (text.empty()) return parsed;
  // The key itself may be "+", so split on '+' only before the last character.
  std::size_t start = 0;
  // Each round takes one modifier, or the rest of the text as the key. "Ctrl++" has its first '+'
  // at 4, before the last index 5, so "Ctrl" is a modifier; the next search starts at 5, finds the
  // last character and makes "+" the key. In "CmdOrCtrl+" the only '+' is the last character, so
  // the whole text becomes the key and the check at the end rejects it.
  while (start < text.size()) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos || plus == text.size() - 1) {
      parsed.key = std::string(text.substr(start));
      break;
    }
    std::string modifier(text.substr(start, plus - start));
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(modifier.begin(), modifier.end(), modifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" ||
        modifier == "control" || modifier == "cmd" || modifier == "command") {
      parsed.primary = true;
    } else if (modifier == "shift") {
      parsed.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      parsed.alt = true;
    } else {
      // A fresh value drops modifiers already seen, so "Ctrl+Hyper+K" does not come back with
      // primary set. An empty modifier, as in "+Q", ends here too.
      return Accelerator{};
    }
    start = plus + 1;
  }
  // A '+' is a key only on its own ("Ctrl++"), never glued to a name.
  parsed.valid =
      !parsed.key.empty() && (parsed.key.size() == 1 || parsed.key.find('+') == std::string::npos);
  // An invalid result may still carry a key and modifiers from the text, so callers must look at
  // `valid` first.
  return parsed;
}

}  // namespace platform
