#pragma once

// The commands of the Live link and the tools, as the handler runs them.

#include "app/commands.hpp"

namespace app {

Answer snapshot_body(const Args& args, CommandEnv& env);
Answer connection_status_body(const Args& args, CommandEnv& env);
asio::awaitable<Answer> execute_tool_body(Args args, CommandEnv& env);

}  // namespace app
