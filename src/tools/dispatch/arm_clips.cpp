// get_clips: the session clip slots of one track or of every track.

#include "tools/arguments.hpp"
#include "tools/clips/reader.hpp"
#include "tools/clips/trim.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/dispatch/paged_map.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_clips(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto start_slot = track_paging_offset(args, "start_slot", track->has_value());
  if (!start_slot) co_return ToolResult::missing(reason::kBadArguments);

  auto read = [start = *start_slot](const RangeCall& call) -> asio::awaitable<clips::ClipMap> {
    const std::uint32_t pages = call.track ? kClipPagesForOneTrack : kClipPagesPerTrackInRange;
    co_return co_await clips::read(call.engine, kQueryTimeout, static_cast<std::int32_t>(start),
                                   pages, call.range);
  };
  static constexpr PagedMapRules<clips::ClipMap> kRules{
      &clips::trim_for_model,
      &clips::reasons,
      [](const clips::TrackClips& track) { return track.next_slot.has_value(); },
      note::kClipsOutputLimited,
      note::kSessionSlotsPartial,
      "start_slot"};
  auto build = [start = *start_slot](clips::ClipMap map, const RangeCall& call) {
    return paged_map_result(std::move(map), call, kRules, start);
  };
  co_return co_await run_range_call(std::move(context), *track, read, build);
}

}  // namespace tools
