#include "app/live_link.hpp"

#include "osc/link/live_link.hpp"

namespace app {

void start_live_link(SetupEnv& env, const LinkParts& parts, const osc::StatusHandle& status,
                     const deltas::MirrorHandle& mirror, const tools::ToolContext& tools) {
  platform::Shell* shell = &env.shell;
  auto emit = [shell](std::string event, std::string payload) {
    (void)shell->emit(event, std::move(payload));
  };
  // The bind is quick and its outcome decides what starts, so the main thread waits for it.
  std::shared_ptr<osc::query::Querier> engine =
      osc::set_up_live_link_on(env.runtime.link_executor(), env.link_port, env.connector_port,
                               status, mirror, parts.requests, parts.counts, emit, env.clock);
  if (engine) {
    (void)tools.link->with([&engine](tools::QuerierHandle& slot) { slot = engine; });
  }
}

}  // namespace app
