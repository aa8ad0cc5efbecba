#pragma once

// The command table: the page's 35 commands, their arguments and bodies.

#include <span>

#include "command/command.hpp"

namespace app {

std::span<const command::Command> command_table();

}  // namespace app
