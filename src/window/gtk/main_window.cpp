#include "window/gtk/main_window.hpp"

#include <algorithm>
#include <limits>

#include "common/diag.hpp"
#include "window/gtk/focus_trace.hpp"

namespace window::gtk {

namespace {

constexpr int kMaxSide = 32767;  // GTK and X11 sizes are 16-bit signed

}  // namespace

void MainWindow::keep_keyboard() {
  // Where nothing gave the window the keyboard outright (no window manager,
  // or one whose focus follows the pointer), the keys go to whatever lies
  // under the pointer, and a window that shrinks or moves away from the
  // pointer loses them mid-word. A window that has them asks for them
  // outright before it changes.
  if (!gtk_window_is_active(window_)) return;
  if (focus_trace_on()) common::diag_line("focus: the window asks for the keyboard as it changes");
  gtk_window_present(window_);
}

int MainWindow::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::pair<int, int> MainWindow::logical_size() const {
  if (asked_size_) return *asked_size_;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {width, height};
}

common::Status<std::string> MainWindow::set_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return common::err("window size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is out of range");
  }
  keep_keyboard();
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // The toolkit sizes a window that is not resizable by its page's natural
  // size, which is the size the page was laid out at: it would never change.
  // So the window stays resizable for the toolkit and fixed for the user by
  // equal minimum and maximum sizes.
  gtk_widget_set_size_request(content_, w, h);
  if (!user_resizable_) {
    GdkGeometry limits{};
    limits.min_width = limits.max_width = w;
    limits.min_height = limits.max_height = h;
    gtk_window_set_geometry_hints(
        window_, nullptr, &limits,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window_, w, h);
  asked_size_ = {w, h};
  return common::ok_unit;
}

common::Status<std::string> MainWindow::set_always_on_top(bool on_top) {
  gtk_window_set_keep_above(window_, on_top ? TRUE : FALSE);
  return common::ok_unit;
}

common::Status<std::string> MainWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return common::err("no monitor to centre the window on");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  keep_keyboard();
  const auto [width, height] = logical_size();
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return common::ok_unit;
}

common::Result<platform::Rect, std::string> MainWindow::outer_rect() {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const auto [width, height] = logical_size();
  const int factor = scale();
  return platform::Rect{x * factor, y * factor, static_cast<std::uint32_t>(width * factor),
                        static_cast<std::uint32_t>(height * factor)};
}

common::Status<std::string> MainWindow::set_outer_position(platform::Point top_left) {
  const int factor = scale();
  keep_keyboard();
  gtk_window_move(window_, top_left.x / factor, top_left.y / factor);
  return common::ok_unit;
}

common::Result<std::vector<platform::Rect>, std::string> monitor_rects() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return common::err("no display");
  std::vector<platform::Rect> rects;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    rects.push_back({area.x * factor, area.y * factor,
                     static_cast<std::uint32_t>(area.width * factor),
                     static_cast<std::uint32_t>(area.height * factor)});
  }
  return rects;
}

}  // namespace window::gtk
