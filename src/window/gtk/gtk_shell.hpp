#pragma once

// The desktop shell on Linux: GTK 3 with WebKitGTK 4.1. One window, "main",
// whose web view shows the embedded page from kelvara://app/ and reaches the
// native side only through the injected bridge.

#include "platform/folders.hpp"
#include "window/shell_config.hpp"

namespace window::gtk {

// Builds the window from the configuration, runs the set-up step when the
// event loop is ready, and runs the loop until the window closes. Answers the
// process's exit status.
int run_gtk_shell(const ShellConfig& config, platform::Folders& folders, ShellHooks hooks);

}  // namespace window::gtk
