// get_clips: the session clip slots of one track or of every track.

#include "tools/clips/reader.hpp"
#include "tools/clips/trim.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/paged_map.hpp"

namespace tools {

namespace {

constexpr PagedMapRules<clips::ClipMap> kClipRules{
    &clips::trim_for_model,
    &clips::reasons,
    [](const clips::TrackClips& track) { return track.next_slot.has_value(); },
    note::kClipsOutputLimited,
    note::kSessionSlotsPartial,
    "start_slot"};

}  // namespace

asio::awaitable<ToolResult> arm_get_clips(ToolContext context, common::Json args) {
  auto read = [](const RangeCall& call, std::uint32_t start) {
    const std::uint32_t pages = call.track ? kClipPagesForOneTrack : kClipPagesPerTrackInRange;
    return clips::read(call.engine, kQueryTimeout, static_cast<std::int32_t>(start), pages,
                       call.range);
  };
  co_return co_await run_paged_map_call(std::move(context), args, kClipRules, read);
}

}  // namespace tools
