/*
 * Applies a view change to the main window and works out where its corner may go. The command body
 * unpacks the page's arguments for set_window_mode, which sizes the window, sets its level and
 * then either centres it or asks clamp_to_visible for a corner. That function picks one monitor by
 * overlap area and clamps each axis on its own.
 */
#include "window/window_mode.hpp"

#include <algorithm>
#include <vector>

namespace window {

namespace {

// Edges are summed in 64 bits, since x + width can pass the 32-bit range. A gap gives a negative
// extent, so it returns 0 before two negatives could multiply into a positive area.
std::int64_t overlap_area(const Rect& a, const Rect& b) {
  const std::int64_t width =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
      std::max<std::int64_t>(a.x, b.x);
  const std::int64_t height =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
      std::max<std::int64_t>(a.y, b.y);
  if (width <= 0 || height <= 0) return 0;
  return width * height;
}

// The edge clamped into [start, start + max(span - size, 0)].
std::int32_t clamp_edge(std::int32_t edge, std::int32_t start, std::uint32_t span,
                        std::uint32_t size) {
  // A 380 wide window on a 1920 span has 1540 of room, so an edge at 1700 becomes 1540. An
  // oversized window has none, which pins it to start.
  const std::int64_t room = span > size ? std::int64_t{span} - size : 0;
  const std::int64_t highest = std::int64_t{start} + room;
  std::int64_t placed = std::max<std::int64_t>(edge, start);
  placed = std::min(placed, highest);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(placed, INT32_MIN, INT32_MAX));
}

}  // namespace

Point clamp_to_visible(const Rect& window, std::span<const Rect> monitors) {
  if (monitors.empty()) return {window.x, window.y};
  const Rect* chosen = &monitors.front();
  std::int64_t best = overlap_area(window, *chosen);
  for (const Rect& monitor : monitors.subspan(1)) {
    const std::int64_t area = overlap_area(window, monitor);
    // With no overlap at all, every area ties at 0, so >= moves the choice on to the last monitor.
    if (area >= best) {
      best = area;
      chosen = &monitor;
    }
  }
  return {clamp_edge(window.x, chosen->x, chosen->width, window.width),
          clamp_edge(window.y, chosen->y, chosen->height, window.height)};
}

common::Status<std::string> set_window_mode(platform::Shell& shell, std::uint32_t width,
                                            std::uint32_t height, bool always_on_top, bool center) {
  platform::Window* main = shell.window(kMainWindow);
  if (!main) return common::err("no main window");
  if (auto sized = main->set_size(width, height); !sized.ok()) return sized;
  if (auto level = main->set_always_on_top(always_on_top); !level.ok()) return level;
  if (center) return main->center();

  // Read after set_size, so the clamp works with the rectangle the window reports after resizing.
  auto outer = main->outer_rect();
  if (!outer.ok()) return common::err(outer.error());
  auto monitors = shell.monitors();
  // A failed monitor query counts as an empty list: the corner stays and the call still succeeds.
  const std::vector<Rect> visible = monitors.ok() ? monitors.value() : std::vector<Rect>{};
  const Point target = clamp_to_visible(outer.value(), visible);
  if (target.x != outer->x || target.y != outer->y) return main->set_outer_position(target);
  return common::ok_unit;
}

command::Answer set_window_mode_body(const command::Args& args, platform::Shell& shell) {
  auto applied = set_window_mode(shell, static_cast<std::uint32_t>(args.unsigned_integer("width")),
                                 static_cast<std::uint32_t>(args.unsigned_integer("height")),
                                 args.boolean("alwaysOnTop"), args.boolean("center"));
  if (!applied.ok()) return command::Answer::plain_error(applied.error());
  return command::Answer::null();
}

}  // namespace window
