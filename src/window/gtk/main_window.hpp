#pragma once

// The one native window, "main", as the application's window modes see it.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "platform/shell.hpp"

namespace window::gtk {

class MainWindow final : public platform::Window {
 public:
  // `content` is the widget that fills the window (the web view).
  // `user_resizable`: whether the user may resize it.
  MainWindow(GtkWindow* window, GtkWidget* content, bool user_resizable)
      : window_(window), content_(content), user_resizable_(user_resizable) {
    gtk_window_set_resizable(window_, TRUE);
  }

  common::Status<std::string> set_size(std::uint32_t width, std::uint32_t height) override;
  common::Status<std::string> set_always_on_top(bool on_top) override;
  common::Status<std::string> center() override;
  common::Result<platform::Rect, std::string> outer_rect() override;
  common::Status<std::string> set_outer_position(platform::Point top_left) override;

  GtkWindow* native() const { return window_; }

 private:
  int scale() const;
  // Before the window changes its own size or place.
  void keep_keyboard();
  // The size last asked for, in logical pixels: the window manager applies a
  // resize later, but the placement that follows must use the new size.
  std::pair<int, int> logical_size() const;

  GtkWindow* window_;
  GtkWidget* content_;
  bool user_resizable_;
  std::optional<std::pair<int, int>> asked_size_;
};

// The monitors' rectangles in physical pixels, in the display's order.
common::Result<std::vector<platform::Rect>, std::string> monitor_rects();

}  // namespace window::gtk
