// get_device_chains: the device chain of one track or of every track.

#include "tools/device_chains/reader.hpp"
#include "tools/device_chains/trim.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/paged_map.hpp"

namespace tools {

namespace {

constexpr PagedMapRules<device_chains::ChainMap> kChainRules{
    &device_chains::trim_for_model,
    &device_chains::reasons,
    [](const device_chains::TrackChain& chain) { return chain.next_device_offset.has_value(); },
    note::kChainsOutputLimited,
    note::kDeviceListPartial,
    "device_offset"};

}  // namespace

asio::awaitable<ToolResult> arm_get_device_chains(ToolContext context, common::Json args) {
  auto read = [](const RangeCall& call, std::uint32_t offset) {
    return device_chains::read(call.engine, kQueryTimeout, offset, kMaxDevicesPerTrack, call.range);
  };
  co_return co_await run_paged_map_call(std::move(context), args, kChainRules, read);
}

}  // namespace tools
