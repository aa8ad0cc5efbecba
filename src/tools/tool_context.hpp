#pragma once

// The state every tool call holds: the native mirror, the slot of the query
// engine and the audio analyses. Copying it copies the handles, so every copy
// reaches the same mirror, the same slot and the same analyses.

#include <asio/any_io_executor.hpp>
#include <memory>

#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "deltas/coalescer.hpp"
#include "osc/querier.hpp"

namespace analysis::cache {
class Analyses;
}

namespace tools {

using MirrorHandle = deltas::MirrorHandle;
using QuerierHandle = std::shared_ptr<osc::query::Querier>;
// Empty until the OSC socket is bound; then it holds the engine for good.
using LinkSlot = std::shared_ptr<common::Guarded<QuerierHandle>>;

struct ToolContext {
  MirrorHandle mirror;
  LinkSlot link;
  // The monotonic clock that ages mirrored values; the mirror's own clock.
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  // The sample tool's analyses of audio files (analysis/cache/analyses.hpp),
  // run on the runtime's pool for blocking work. Empty where nothing analyses
  // audio; an analysis then answers "analysis_failed".
  std::shared_ptr<analysis::cache::Analyses> analyses;
};

// A context with an empty mirror (stamped by `clock`) and an empty link slot.
inline ToolContext make_tool_context(
    std::shared_ptr<const common::Clock> clock = common::system_clock()) {
  return ToolContext{std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place, clock),
                     std::make_shared<common::Guarded<QuerierHandle>>(),
                     clock,
                     {}};
}

}  // namespace tools
