#pragma once

// The `connector_status`, `install_connector` and `live_is_running` commands.
// All three answer on the main thread; an install blocks it while it copies
// (a few small files).

#include "command/command.hpp"
#include "platform/shell.hpp"

namespace install {

command::Answer connector_status_body(const command::Args& args);
// `userLibrary`: a path text, or absent/null for the default User Library.
// Failures answer the page's plain error texts. The shell names the folder of
// the connector's files that ship with Kelvara.
command::Answer install_connector_body(const command::Args& args, platform::Shell& shell);
command::Answer live_is_running_body(const command::Args& args);

}  // namespace install
