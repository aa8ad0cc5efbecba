#pragma once

// The last set-up step: bind the socket to the connector and, when that
// works, put the query engine into the tool context and start the link's
// background tasks. A bind failure is recorded, not fatal.

#include "app/setup.hpp"
#include "deltas/coalescer.hpp"
#include "osc/connection_status.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/requests.hpp"
#include "tools/tool_context.hpp"

namespace app {

// Made by the set-up step before the connection status; held only by the
// link's tasks and its query engine.
struct LinkParts {
  osc::CountsHandle counts;
  osc::requests::RequestsHandle requests;
};

void start_live_link(SetupEnv& env, const LinkParts& parts, const osc::StatusHandle& status,
                     const deltas::MirrorHandle& mirror, const tools::ToolContext& tools);

}  // namespace app
