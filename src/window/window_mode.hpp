#pragma once

// Window modes: the page switches the one window between its views by size,
// level and placement. The window stays on the monitor it mostly covers.

#include <cstdint>
#include <span>
#include <string>

#include "command/command.hpp"
#include "common/result.hpp"
#include "platform/geometry.hpp"
#include "platform/shell.hpp"

namespace window {

using Rect = platform::Rect;
using Point = platform::Point;

// The label of Kelvara's one window.
inline constexpr const char* kMainWindow = "main";

// The window's new top-left corner: pulled inside the monitor it overlaps
// most (on equal overlap the one listed later; with no overlap the last one),
// with its left and top edges kept on that monitor when it is too large. No
// monitors: the window's own corner.
Point clamp_to_visible(const Rect& window, std::span<const Rect> monitors);

// Sizes the main window (logical pixels), sets its level, then centres it or
// keeps it where it is, pulled back onto its monitor. Stops at the first
// failure with its text; the steps before it stay done.
common::Status<std::string> set_window_mode(platform::Shell& shell, std::uint32_t width,
                                            std::uint32_t height, bool always_on_top, bool center);

// The `set_window_mode` command.
command::Answer set_window_mode_body(const command::Args& args, platform::Shell& shell);

}  // namespace window
