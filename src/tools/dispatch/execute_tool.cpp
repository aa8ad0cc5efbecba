#include "tools/dispatch/execute_tool.hpp"

#include "tools/dispatch/execute.hpp"
#include "trace/commands.hpp"

namespace tools {

asio::awaitable<ToolResult> execute_tool(ExecuteToolState state, std::string name,
                                         common::Json args, common::Json context) {
  // A call beyond the backlog is refused at once, before it holds anything.
  std::optional<ToolCallQueue::Place> place;
  if (state.queue) {
    auto entered = co_await state.queue->enter();
    if (!entered.ok()) co_return ToolResult::missing(std::move(entered).error());
    place.emplace(std::move(entered).value());
  }
  const common::SteadyTime started = state.clock->steady_now();
  // The dispatcher works on a copy only when the arguments as received go to
  // the trace afterwards.
  const bool recorded = context.is_null() && state.trace;
  // Chosen outside the co_await: GCC 12 destroys a conditional's temporary
  // twice when it is made inside one.
  common::Json dispatched;
  if (recorded) {
    dispatched = args;
  } else {
    dispatched = std::move(args);
  }
  ToolResult result = co_await execute(state.tools, name, std::move(dispatched));
  const auto elapsed = state.clock->steady_now() - started;
  const auto duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

  if (recorded) {
    const std::string redaction = state.redaction_text ? state.redaction_text() : std::string();
    trace::record_tool_step(state.trace, *state.clock, name, args, to_json(result), duration_ms,
                            redaction);
  }
  co_return result;
}

asio::awaitable<common::OrderedJson> execute_tool_command(ExecuteToolState state, std::string name,
                                                          common::Json args, common::Json context) {
  const ToolResult result =
      co_await execute_tool(std::move(state), std::move(name), std::move(args), std::move(context));
  co_return to_answer_json(result);
}

asio::awaitable<command::Answer> execute_tool_body(command::Args args, ToolContext tools,
                                                   std::shared_ptr<ToolCallQueue> queue,
                                                   trace::SharedTrace trace,
                                                   RedactionSource redaction,
                                                   std::shared_ptr<const common::Clock> clock) {
  ExecuteToolState state{std::move(tools), std::move(trace), std::move(redaction.text),
                         std::move(clock), std::move(queue)};
  // The arguments move out of the checked ones: a call waiting for a place
  // holds them once.
  std::string name = args.text("name");
  common::Json tool_args = args.take("args");
  common::Json context = args.take("context");
  co_return command::Answer::value(co_await execute_tool_command(
      std::move(state), std::move(name), std::move(tool_args), std::move(context)));
}

}  // namespace tools
