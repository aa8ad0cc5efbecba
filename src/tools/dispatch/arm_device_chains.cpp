// get_device_chains: the device chain of one track or of every track.

#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_device_chains(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto device_offset = track_paging_offset(args, "device_offset", track->has_value());
  if (!device_offset) co_return ToolResult::missing(reason::kBadArguments);

  // The device chains reader is wired in here: get_device_chains_range
  // (call.engine, kQueryTimeout, device offset, kMaxDevicesPerTrack, call.range);
  // build with chain_map_reasons(call.track_count, call.tracks_read(), ...), the
  // budget trim, note::kChainsOutputLimited / note::kDeviceListPartial and the scope.
  co_return co_await run_range_call(std::move(context), *track, read_nothing<RangeCall>,
                                    not_built<RangeCall>);
}

}  // namespace tools
