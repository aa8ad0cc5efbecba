/*
 * Adapts page commands to the coalescer, the connection status and the tool runner: each body
 * answers not_registered when state it needs is absent, and otherwise wraps the callee's result in
 * an Answer.
 */
#include "app/live_commands.hpp"

#include "deltas/forwarder.hpp"
#include "osc/connection_status.hpp"
#include "tools/dispatch/execute_tool.hpp"

namespace app {

Answer snapshot_body(const Args&, CommandEnv& env) {
  if (!env.state.coalescer) return not_registered("Coalescer");
  return Answer::value(deltas::snapshot_command(env.state.coalescer));
}

Answer connection_status_body(const Args&, CommandEnv& env) {
  if (!env.state.connection_status) return not_registered("ConnectionStatus");
  return Answer::value(osc::connection_status_command(env.state.connection_status));
}

// `args` is taken by value so that it lives in the coroutine's frame across suspensions; `env` is
// a reference and must outlive the call.
asio::awaitable<Answer> execute_tool_body(Args args, CommandEnv& env) {
  if (!env.state.tool_context) co_return not_registered("ToolContext");
  if (!env.state.model) co_return not_registered("ModelState");
  tools::ExecuteToolState state{*env.state.tool_context, env.state.trace, nullptr, env.clock};
  // The provider's address is hidden in recorded steps; a broken lock hides nothing.
  state.redaction_text = [model = env.state.model] {
    // Read afresh on each call, so a base_url changed while the tool runs is picked up.
    auto base_url = model->settings.with([](settings::Settings& s) { return s.base_url; });
    return base_url.ok() ? base_url.value() : std::string();
  };
  co_return Answer::value(co_await tools::execute_tool_command(
      std::move(state), args.text("name"), args.json("args"), args.json("context")));
}

}  // namespace app
