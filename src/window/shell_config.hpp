#pragma once

// What a desktop shell is built from and what it calls back: the window's
// settings, the names it shows, the icon and the page's files, and the hooks
// of the application above it. The GTK shell in window/gtk takes these; it
// knows nothing of the application itself.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command/answer.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/assets.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace window {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Kelvara";
  std::uint32_t width = 380;  // logical pixels
  std::uint32_t height = 480;
  bool resizable = false;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = true;
  bool shadow = false;
  bool focused = false;  // does not take the focus when it opens
  bool centred = false;
  bool visible = true;
};

struct ShellConfig {
  std::string product_name;
  std::string short_name;
  std::string version;
  std::string description;
  WindowConfig window;
  std::vector<std::uint8_t> icon_rgba;  // icon_side × icon_side pixels
  std::uint32_t icon_side = 0;
  platform::AssetTable assets;
  // Lets a WebDriver session drive the window (end-to-end tests only).
  bool automation = false;
};

// Every command of the page, on the main thread; false when no command has
// this name. Otherwise `respond` is called exactly once, now or later. The
// arguments are handed over: the command keeps the only copy.
using CommandHook =
    std::function<bool(std::string_view command, common::Json&& arguments, command::Respond)>;

struct ShellHooks {
  // Once, on the main thread, when the event loop is ready; an error is fatal.
  std::function<common::Status<std::string>(platform::Shell&)> setup;
  CommandHook handle_command;
  // Once, on the main thread, when a quit begins (by any road), before the
  // page is told: work that only the page wanted may be dropped.
  std::function<void()> quitting;
  // Once, on the main thread, after the event loop ended and while the shell
  // still exists: background work that reaches the shell stops here.
  std::function<void()> before_exit;
};

// The event the page gets when a quit begins; it saves what it holds, then
// calls the `quit_ready` command. Its payload is {"keysFenced": true} when the
// window has put the fence key behind the keys typed before the quit (the
// page waits for the fence before it saves them), null when it could not.
inline constexpr std::string_view kQuitEvent = "app://quit";

// Builds the window and runs the event loop until the application quits;
// answers the process's exit status.
using ShellRunner =
    std::function<int(const ShellConfig& config, platform::Folders& folders, ShellHooks hooks)>;

}  // namespace window
