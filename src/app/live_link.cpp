#include "app/live_link.hpp"

#include "osc/link/live_link.hpp"

namespace app {

void start_live_link(SetupEnv& env, SharedState& state, const LinkParts& parts) {
  platform::Shell* shell = &env.shell;
  auto emit = [shell](std::string event, std::string payload) {
    (void)shell->emit(event, std::move(payload));
  };
  // The bind is quick and its outcome decides what starts, so the main thread waits for it.
  std::shared_ptr<osc::query::Querier> engine = osc::set_up_live_link_on(
      env.runtime.executor(), env.link_port, env.connector_port, state.connection_status,
      state.coalescer, parts.requests, parts.counts, emit, env.clock);
  if (engine && state.tool_context) {
    (void)state.tool_context->link->with([&engine](tools::QuerierHandle& slot) { slot = engine; });
  }
}

}  // namespace app
