#include "app/live_link.hpp"

#include "app/build_values.hpp"
#include "common/diag.hpp"
#include "deltas/forwarder.hpp"
#include "osc/query.hpp"
#include "osc/requests.hpp"

namespace app {

void start_live_link(SetupEnv& env, SharedState& state, const LinkParts& parts) {
  // The bind is quick and its outcome decides what starts, so the main thread waits for it.
  auto bound = env.bind_socket(env.runtime.executor());
  if (!bound.ok()) {
    common::diag_line("failed to bind OSC socket: " + bound.error());
    return;
  }
  osc::socket::SocketHandle socket = std::move(bound).value();

  std::shared_ptr<osc::query::Querier> engine =
      std::make_shared<osc::query::LiveQuery>(socket, parts.requests, env.clock);
  if (state.tool_context) {
    (void)state.tool_context->link->with([&engine](tools::QuerierHandle& slot) { slot = engine; });
  }

  platform::Shell* shell = &env.shell;
  common::spawn(env.runtime.executor(),
                deltas::run_deltas_forwarder(state.coalescer,
                                             [shell](std::string event, std::string payload) {
                                               (void)shell->emit(event, std::move(payload));
                                             }),
                "deltas forwarder");
}

}  // namespace app
