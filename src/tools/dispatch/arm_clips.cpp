// get_clips: the session clip slots of one track or of every track.

#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_clips(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto start_slot = track_paging_offset(args, "start_slot", track->has_value());
  if (!start_slot) co_return ToolResult::missing(reason::kBadArguments);

  // The session clips reader is wired in here: tools::clips::get_clips_range
  // (call.engine, call.range, start slot, kClipPagesForOneTrack when call.track
  // is given else kClipPagesPerTrackInRange, kQueryTimeout); build with
  // clip_map_reasons(call.track_count, call.tracks_read(), ...), the budget
  // trim, note::kClipsOutputLimited / note::kSessionSlotsPartial and the scope.
  co_return co_await run_range_call(std::move(context), *track, read_nothing<RangeCall>,
                                    not_built<RangeCall>);
}

}  // namespace tools
