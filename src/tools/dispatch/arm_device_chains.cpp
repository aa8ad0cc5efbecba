// get_device_chains: the device chain of one track or of every track.

#include "tools/arguments.hpp"
#include "tools/device_chains/reader.hpp"
#include "tools/device_chains/trim.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/dispatch/paged_map.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_device_chains(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto device_offset = track_paging_offset(args, "device_offset", track->has_value());
  if (!device_offset) co_return ToolResult::missing(reason::kBadArguments);

  auto read =
      [offset = *device_offset](const RangeCall& call) -> asio::awaitable<device_chains::ChainMap> {
    co_return co_await device_chains::read(call.engine, kQueryTimeout, offset, kMaxDevicesPerTrack,
                                           call.range);
  };
  static constexpr PagedMapRules<device_chains::ChainMap> kRules{
      &device_chains::trim_for_model,
      &device_chains::reasons,
      [](const device_chains::TrackChain& chain) { return chain.next_device_offset.has_value(); },
      note::kChainsOutputLimited,
      note::kDeviceListPartial,
      "device_offset"};
  auto build = [offset = *device_offset](device_chains::ChainMap map, const RangeCall& call) {
    return paged_map_result(std::move(map), call, kRules, offset);
  };
  co_return co_await run_range_call(std::move(context), *track, read, build);
}

}  // namespace tools
