// get_arrangement: the arrangement placements of one track or of every track.

#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/musical_time.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_arrangement(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto clip_offset = track_paging_offset(args, "clip_offset", track->has_value());
  if (!clip_offset) co_return ToolResult::missing(reason::kBadArguments);
  const BeatRange beats = beat_range(args);
  if (beats.kind == BeatRange::Kind::invalid) co_return ToolResult::missing(reason::kBadArguments);

  // The arrangement reader is wired in here:
  // tools::arrangement::get_arrangement_range(call.engine, kQueryTimeout, clip
  // offset, call.range); build with arrangement_reasons(call.track_count,
  // call.tracks_read(), ...), the beat-range filter, the 512-clip trim, bar
  // positions, sections and fenced track names, and the scope.
  co_return co_await run_range_call(std::move(context), *track, read_nothing<RangeCall>,
                                    not_built<RangeCall>);
}

}  // namespace tools
