#pragma once

// The application menu on this desktop: a window without decorations has no
// menu bar, so the menu opens as a pop-up (F10, the toolkit's menu key) and
// every item's shortcut works from the window through an accelerator group.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "common/result.hpp"
#include "platform/menu.hpp"

namespace window::gtk {

class NativeMenu {
 public:
  // `on_item` gets every chosen item (the application's and the standard
  // ones) by id, on the main thread.
  NativeMenu(GtkWindow* window, std::function<void(const std::string& id)> on_item);
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  // Replaces the menu and its shortcuts.
  common::Status<std::string> set(const platform::Menu& menu);

  // Opens the menu below and to the right of (x, y) in the window, with the
  // pointer event that asked for it (null: none).
  common::Status<std::string> popup_at(int x, int y, const GdkEvent* trigger);

  // Closes the pop-up if it is open.
  void close();

  // Takes the shortcuts off the window and destroys the pop-up while the
  // window still exists: call it when the window is being destroyed. The
  // menu then does nothing more.
  void release_window();

 private:
  void add_entries(GtkMenuShell* shell, const std::vector<platform::MenuEntry>& entries);
  common::Status<std::string> bind_accelerator(const platform::MenuEntry& entry);
  void popup();

  GtkWindow* window_;  // null once released
  std::function<void(const std::string& id)> on_item_;
  GtkAccelGroup* accelerators_ = nullptr;
  GtkWidget* popup_ = nullptr;
};

}  // namespace window::gtk
