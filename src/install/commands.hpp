#pragma once

// The `connector_status`, `install_connector` and `live_is_running` commands.
// All three answer on the main thread; an install blocks it while it copies
// (a few small files).

#include "command/command.hpp"

namespace install {

command::Answer connector_status_body(const command::Args& args, command::Env& env);
// `userLibrary`: a path text, or absent/null for the default User Library.
// Failures answer the page's plain error texts.
command::Answer install_connector_body(const command::Args& args, command::Env& env);
command::Answer live_is_running_body(const command::Args& args, command::Env& env);

}  // namespace install
