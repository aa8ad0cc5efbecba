#pragma once

// The process below the executable's entry: configure the shell, register
// the command handler and the set-up step, build the application
// configuration on its own thread, then run the shell's event loop.

#include <functional>
#include <string_view>

#include "platform/assets.hpp"
#include "window/shell_config.hpp"

namespace app {

struct ShellOptions {
  // Lets a WebDriver session drive the window (end-to-end tests only).
  bool automation = false;
};

ShellOptions parse_options(int argc, char** argv);

// Never comes back except with the exit status of the event loop.
int run(int argc, char** argv, platform::AssetTable assets, const window::ShellRunner& run_shell);

}  // namespace app
