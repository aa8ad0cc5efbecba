#pragma once

// The command table: the page's commands, their arguments and bodies, each
// body given the services it takes.

#include <span>

#include "app/services.hpp"
#include "command/command.hpp"

namespace app {

std::span<const command::Command<Services>> command_table();

}  // namespace app
