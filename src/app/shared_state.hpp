#pragma once

// The shared objects that start-up registers and the commands reach. Each
// lives until the process ends; an empty handle means its area never
// registered it, which the command handler answers with its own error.

#include <memory>
#include <optional>

#include "deltas/coalescer.hpp"
#include "osc/connection_status.hpp"
#include "proxy/proxy.hpp"
#include "settings/settings.hpp"
#include "tools/tool_context.hpp"
#include "trace/trace.hpp"
#include "updates/updates.hpp"

namespace app {

struct SharedState {
  std::shared_ptr<updates::Updates> updates;
  deltas::MirrorHandle coalescer;
  osc::StatusHandle connection_status;
  std::optional<tools::ToolContext> tool_context;
  trace::SharedTrace trace;
  std::shared_ptr<proxy::Proxy> proxy;
  std::shared_ptr<settings::ModelState> model;
};

}  // namespace app
