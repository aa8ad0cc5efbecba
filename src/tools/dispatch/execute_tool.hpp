#pragma once

// The body of the `execute_tool` command: runs the call through the
// dispatcher, and records a tool step in the local trace only when the page
// gave no turn context (inside a turn the page records the step itself).
// Always answers a ToolResult.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "command/command.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "tools/dispatch/call_queue.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"
#include "trace/trace.hpp"

namespace tools {

struct ExecuteToolState {
  ToolContext tools;
  trace::SharedTrace trace;
  // The provider settings' base URL, hidden in the recorded step; called
  // once, after the tool finished. Answer "" when its lock is poisoned.
  std::function<std::string()> redaction_text;
  // Measures the call and stamps the step.
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  // Bounds the calls in flight; none runs every call at once (tests).
  std::shared_ptr<ToolCallQueue> queue = nullptr;
};

// What start-up gives the `execute_tool` command besides the tool context and
// the trace: where the text to hide in recorded steps comes from (none: hide
// nothing).
struct RedactionSource {
  std::function<std::string()> text;
};

// `context` is the page's "context" member: null (or absent) means none was
// given; any other value, an empty object included, counts as given.
asio::awaitable<ToolResult> execute_tool(ExecuteToolState state, std::string name,
                                         common::Json args, common::Json context);

// The same, answered in the command's form: the five keys in order.
asio::awaitable<common::OrderedJson> execute_tool_command(ExecuteToolState state, std::string name,
                                                          common::Json args, common::Json context);

// The `execute_tool` command, over the tool context, the shared call queue,
// the trace and the text to hide.
asio::awaitable<command::Answer> execute_tool_body(command::Args args, ToolContext tools,
                                                   std::shared_ptr<ToolCallQueue> queue,
                                                   trace::SharedTrace trace,
                                                   RedactionSource redaction,
                                                   std::shared_ptr<const common::Clock> clock);

}  // namespace tools
