#pragma once

// Test helpers: a mirror filled by hand and a link set by hand; the scripted
// querier and run_to_end come from tools/testing/scripted_querier.hpp.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "deltas/coalescer.hpp"
#include "osc/querier.hpp"
#include "tools/mirror_values.hpp"
#include "tools/testing/scripted_querier.hpp"
#include "tools/tool_context.hpp"

namespace tools::testing {

inline void put(Mirror& mirror, std::string_view address, std::vector<common::Json> key,
                std::vector<common::Json> args) {
  auto locked = mirror.lock();
  locked.value()->ingest(deltas::mirror_key(address, key),
                         deltas::Delta{std::string(address), std::move(args)});
}

inline void put_track_count(Mirror& mirror, std::uint64_t count) {
  put(mirror, kTrackCountAddress, {}, {common::Json(count)});
}

inline void put_track_name(Mirror& mirror, std::uint64_t track, common::Json name) {
  put(mirror, kTrackNameAddress, {common::Json(track)}, {common::Json(track), std::move(name)});
}

inline void connect(ToolContext& context, std::shared_ptr<osc::query::Querier> querier) {
  auto locked = context.link->lock();
  *locked.value() = std::move(querier);
}

}  // namespace tools::testing
