// get_mixer: tracks, returns and the master.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/mixer/reader.hpp"
#include "tools/mixer/trim.hpp"
#include "tools/reasons.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_mixer(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);

  auto read = [](const RangeCall& call) -> asio::awaitable<mixer::MixerMap> {
    co_return co_await mixer::read(call.engine, kQueryTimeout, call.range);
  };
  auto build = [](mixer::MixerMap map, const RangeCall& call) {
    auto reason = mixer::reasons(map, call.reason_total(), call.tracks_read());
    if (auto left_out = mixer::trim_for_model(map))
      reason = join_reasons(
          {reason, note::mixer_tracks_left_out(static_cast<std::uint32_t>(*left_out))});
    return ToolResult::live(mixer::to_json(map), reason);
  };
  co_return co_await run_range_call(std::move(context), *track, read, build);
}

}  // namespace tools
