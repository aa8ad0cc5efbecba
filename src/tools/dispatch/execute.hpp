#pragma once

// The dispatcher: runs one tool call by name and always answers a
// ToolResult; whatever goes wrong is its missing reason.

#include <asio/awaitable.hpp>
#include <string>

#include "common/json.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"

namespace tools {

// `name` must equal one of the ten tool names exactly; `args` may be any
// JSON value (members set to null count as absent; a value that is not an
// object has no members). Safe to run any number of times concurrently.
asio::awaitable<ToolResult> execute(ToolContext context, std::string name, common::Json args);

}  // namespace tools
