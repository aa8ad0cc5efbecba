/*
 * Checks where the settings item lands, when it is left out, and what choosing it sends. The fake
 * shell records the installed menu and the emitted events, and calling its menu_handler plays the
 * part of a user choosing an item. Setting emit_error or fail_set_menu makes the matching step
 * fail.
 */
#include <gtest/gtest.h>

#include "app/menu.hpp"
#include "platform/fake_shell.hpp"

namespace app {
namespace {

using platform::Menu;
using platform::MenuEntry;

// Reduces one level of entries to their labels, with "---" for a separator, so that a single
// comparison checks both order and content; submenus are not descended into.
std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    out.push_back(entry.kind == MenuEntry::Kind::Separator ? "---" : entry.text);
  }
  return out;
}

// Five of the seven expected entries come from the standard menu; the item at index 2 and the
// separator at index 3 are the added pair.
TEST(WithSettingsItem, GoesThirdInTheLeadingSubmenuFollowedByASeparator) {
  const Menu menu = with_settings_item(platform::standard_menu("Kelvara"));
  const auto& app_menu = menu.entries.front().children;
  EXPECT_EQ(texts(app_menu),
            (std::vector<std::string>{"About Kelvara", "---", "Settings\u2026", "---",
                                      "Hide Kelvara", "---", "Quit Kelvara"}));
  const MenuEntry& item = app_menu[2];
  EXPECT_EQ(item.kind, MenuEntry::Kind::Item);
  EXPECT_EQ(item.id, "settings");
  EXPECT_EQ(item.accelerator, "CmdOrCtrl+,");
  EXPECT_TRUE(item.enabled);
  // The other menus are untouched.
  EXPECT_EQ(menu.entries.size(), 3u);
  EXPECT_EQ(menu.entries[1].children.size(), 7u);
}

TEST(WithSettingsItem, AddsNothingWithoutALeadingSubmenu) {
  Menu flat;
  flat.entries.push_back(MenuEntry::predefined("quit", "Quit"));
  // A submenu in second place must not attract the item, since only the first entry is considered.
  flat.entries.push_back(MenuEntry::submenu("Edit", {}));
  const Menu result = with_settings_item(flat);
  EXPECT_EQ(texts(result.entries), (std::vector<std::string>{"Quit", "Edit"}));
  EXPECT_TRUE(result.entries[1].children.empty());
  // An empty menu has no front entry, so this covers the emptiness check that has to come before
  // front() is called.
  EXPECT_TRUE(with_settings_item(Menu{}).entries.empty());
}

TEST(InstallMenu, SetsTheMenuAndAnnouncesOnlySettings) {
  platform::FakeShell shell;
  ASSERT_TRUE(install_menu(shell).ok());
  ASSERT_TRUE(shell.installed_menu.has_value());
  EXPECT_EQ(shell.installed_menu->entries.front().children[2].id, "settings");

  // "Settings" and "settings " differ from the real id only by case and a trailing space, which
  // pins the match as exact.
  for (const char* other : {"about", "quit", "Settings", "settings "}) shell.menu_handler(other);
  EXPECT_TRUE(shell.events().empty());

  shell.menu_handler("settings");
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "menu://settings");
  EXPECT_EQ(events[0].payload, "null");
}

TEST(InstallMenu, AFailedEventIsOneLineAndAMenuThatCannotBeSetIsAnError) {
  platform::FakeShell shell;
  ASSERT_TRUE(install_menu(shell).ok());
  // Set after the install, so the menu is in place and only the later announcement fails.
  shell.emit_error = "page gone";
  ::testing::internal::CaptureStderr();
  shell.menu_handler("settings");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "menu: could not announce Settings (page gone)\n");

  platform::FakeShell refusing;
  refusing.fail_set_menu = true;
  auto status = install_menu(refusing);
  ASSERT_FALSE(status.ok());
  // The shell's own error text must come through install_menu unchanged.
  EXPECT_EQ(status.error(), "menu refused");
}

}  // namespace
}  // namespace app
