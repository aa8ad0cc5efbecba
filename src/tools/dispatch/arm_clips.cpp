// get_clips: the session clip slots of one track or of every track.

#include <algorithm>

#include "tools/arguments.hpp"
#include "tools/clips/reader.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/reasons.hpp"
#include "tools/trim.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_clips(ToolContext context, common::Json args) {
  const auto track = range_track_arg(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto start_slot = track_paging_offset(args, "start_slot", track->has_value());
  if (!start_slot) co_return ToolResult::missing(reason::kBadArguments);

  auto read = [start = *start_slot](const RangeCall& call) -> asio::awaitable<clips::ClipMap> {
    const std::uint32_t pages = call.track ? kClipPagesForOneTrack : kClipPagesPerTrackInRange;
    co_return co_await clips::get_clips_range(
        call.engine, call.range, static_cast<std::int32_t>(start), pages, kQueryTimeout);
  };
  auto build = [start = *start_slot](clips::ClipMap map, const RangeCall& call) {
    const bool trimmed = trim_clip_map_for_model(map);
    auto reason =
        clip_map_reasons(call.reason_total(), call.tracks_read(), map.missing, map.midi_missing);
    if (trimmed) reason = join_reasons({reason, note::kClipsOutputLimited});
    const bool partial = std::any_of(map.tracks.begin(), map.tracks.end(),
                                     [](const auto& track) { return track.next_slot; });
    if (partial) reason = join_reasons({reason, note::kSessionSlotsPartial});

    common::Json tracks = common::Json::array();
    for (const auto& track : map.tracks) tracks.push_back(clips::to_json(track));
    common::Json value = common::Json::object();
    value["tracks"] = std::move(tracks);
    value["missing"] = map.missing;
    value["scope"] = {{"track", call.track ? common::Json(*call.track) : common::Json()},
                      {"start_slot", start}};
    return ToolResult::live(std::move(value), reason);
  };
  co_return co_await run_range_call(std::move(context), *track, read, build);
}

}  // namespace tools
