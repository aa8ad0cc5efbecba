#pragma once

// The answer of a range tool whose tracks each hold a paged list (session
// clips, device chains): the map cut to the model's budget, the reader's
// reason with the notes that say how to read on, and the tracks with the
// call's scope. Each reader keeps its own rules and hands them in.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "common/json.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/reasons.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"

namespace tools {

template <class Map>
struct PagedMapRules {
  using Track = typename decltype(Map::tracks)::value_type;
  // Cuts the map to the model's budget; answers whether anything was left out.
  bool (*trim)(Map&);
  // The reader's reason from the map, the set's track count and the tracks read.
  std::optional<std::string> (*reasons)(const Map&, std::uint64_t, std::uint64_t);
  // Whether a track's list goes on past what it holds.
  bool (*continues)(const Track&);
  const char* output_limited;  // joined when the trim left something out
  const char* partial;         // joined when a track goes on
  const char* offset_key;      // the paging argument the scope repeats
};

template <class Map>
ToolResult paged_map_result(Map map, const RangeCall& call, const PagedMapRules<Map>& rules,
                            std::uint32_t offset) {
  const bool trimmed = rules.trim(map);
  auto reason = rules.reasons(map, call.reason_total(), call.tracks_read());
  if (trimmed) reason = join_reasons({reason, rules.output_limited});
  if (std::any_of(map.tracks.begin(), map.tracks.end(), rules.continues))
    reason = join_reasons({reason, rules.partial});

  common::Json tracks = common::Json::array();
  for (const auto& track : map.tracks) tracks.push_back(to_json(track));
  common::Json value = common::Json::object();
  value["tracks"] = std::move(tracks);
  value["missing"] = map.missing;
  value["scope"] = {{"track", call.track ? common::Json(*call.track) : common::Json()},
                    {rules.offset_key, offset}};
  return ToolResult::live(std::move(value), reason);
}

// The whole call: "track", then the paging argument `rules.offset_key`
// (which needs "track"), then the common flow around `read(call, offset)`, an
// awaitable of the reader's map. `rules` outlives the call.
template <class Map, class Read>
asio::awaitable<ToolResult> run_paged_map_call(ToolContext context, const common::Json& args,
                                               const PagedMapRules<Map>& rules, Read read) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto offset = track_paging_offset(args, rules.offset_key, track->has_value());
  if (!offset) co_return ToolResult::missing(reason::kBadArguments);
  auto read_map = [read, offset = *offset](const RangeCall& call) { return read(call, offset); };
  auto build = [rules = &rules, offset = *offset](Map map, const RangeCall& call) {
    return paged_map_result(std::move(map), call, *rules, offset);
  };
  co_return co_await run_range_call(std::move(context), *track, read_map, build);
}

}  // namespace tools
