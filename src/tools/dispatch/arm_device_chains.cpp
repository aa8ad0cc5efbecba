// get_device_chains: the device chain of one track or of every track.

#include <algorithm>

#include "tools/arguments.hpp"
#include "tools/device_chains/reader.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/reasons.hpp"
#include "tools/trim.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_device_chains(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto device_offset = track_paging_offset(args, "device_offset", track->has_value());
  if (!device_offset) co_return ToolResult::missing(reason::kBadArguments);

  auto read =
      [offset = *device_offset](const RangeCall& call) -> asio::awaitable<device_chains::ChainMap> {
    co_return co_await device_chains::get_device_chains_range(call.engine, kQueryTimeout, offset,
                                                              kMaxDevicesPerTrack, call.range);
  };
  auto build = [offset = *device_offset](device_chains::ChainMap map, const RangeCall& call) {
    const bool trimmed = trim_chain_map_for_model(map);
    auto reason =
        chain_map_reasons(call.reason_total(), call.tracks_read(), map.missing, map.flags_missing);
    if (trimmed) reason = join_reasons({reason, note::kChainsOutputLimited});
    const bool partial = std::any_of(map.tracks.begin(), map.tracks.end(),
                                     [](const auto& chain) { return chain.next_device_offset; });
    if (partial) reason = join_reasons({reason, note::kDeviceListPartial});

    common::Json tracks = common::Json::array();
    for (const auto& chain : map.tracks) tracks.push_back(device_chains::to_json(chain));
    common::Json value = common::Json::object();
    value["tracks"] = std::move(tracks);
    value["missing"] = map.missing;
    value["scope"] = {{"track", call.track ? common::Json(*call.track) : common::Json()},
                      {"device_offset", offset}};
    return ToolResult::live(std::move(value), reason);
  };
  co_return co_await run_range_call(std::move(context), *track, read, build);
}

}  // namespace tools
