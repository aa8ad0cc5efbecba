// get_arrangement: the arrangement placements of one track or of every track.

#include "tools/arguments.hpp"
#include "tools/arrangement/payload.hpp"
#include "tools/arrangement/reader.hpp"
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

  auto read = [offset = static_cast<std::int32_t>(*clip_offset)](const RangeCall& call) {
    return arrangement::read(call.engine, kQueryTimeout, offset, call.range);
  };
  auto build = [offset = *clip_offset, beats](arrangement::ArrangementMap map,
                                              const RangeCall& call) {
    arrangement::ArrangementCall scope;
    scope.track = call.track;
    scope.clip_offset = offset;
    scope.range = beats;
    scope.total_tracks = call.reason_total();
    scope.shown_tracks = call.tracks_read();
    auto out = arrangement::arrangement_value(std::move(map), scope, *call.context.mirror);
    return ToolResult::live(std::move(out.value), out.reason);
  };
  co_return co_await run_range_call(std::move(context), *track, read, build);
}

}  // namespace tools
