// get_mixer: tracks, returns and the master.

#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_mixer(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);

  // The mixer reader is wired in here: tools::mixer::get_mixer(call.engine,
  // kQueryTimeout, call.range.first, call.range.end); build with
  // tools::mixer::reasons(map, call.track_count, call.tracks_read()), the budget
  // trim and note::mixer_tracks_left_out.
  co_return co_await run_range_call(std::move(context), *track, read_nothing<RangeCall>,
                                    not_built<RangeCall>);
}

}  // namespace tools
