#pragma once

// The process below the executable's entry: configure the shell, register
// the command handler and the set-up step, build the application
// configuration on its own thread, then run the shell's event loop.

#include <functional>
#include <string_view>

#include "app/app_config.hpp"
#include "command/answer.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/assets.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace app {

struct ShellOptions {
  // Lets a WebDriver session drive the window (end-to-end tests only).
  bool automation = false;
};

// What the shell calls back.
struct ShellHooks {
  // Once, on the main thread, when the event loop is ready; an error is fatal.
  std::function<common::Status<std::string>(platform::Shell&)> setup;
  // Every command of the page, on the main thread; false when unknown.
  std::function<bool(std::string_view command, const common::Json& arguments,
                     command::Respond respond)>
      handle_command;
  // Once, on the main thread, after the event loop ended and while the shell
  // still exists: background work that reaches the shell stops here.
  std::function<void()> before_exit;
};

// Builds the window from the configuration and runs the event loop until the
// application quits; answers the process's exit status.
using ShellRunner = std::function<int(const AppConfig& config, const ShellOptions& options,
                                      platform::Folders& folders, ShellHooks hooks)>;

ShellOptions parse_options(int argc, char** argv);

// Never comes back except with the exit status of the event loop.
int run(int argc, char** argv, platform::AssetTable assets, const ShellRunner& run_shell);

}  // namespace app
