// get_track_detail: one track's strip from the mirror, without asking Live.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/limits.hpp"
#include "tools/track_detail/reader.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_track_detail(ToolContext context, common::Json args) {
  const auto track = int_arg(args, "track");
  if (!track || *track < 0 || *track > kMaxDetailTrack) {
    co_return ToolResult::missing(reason::kBadArguments);
  }

  std::optional<track_detail::TrackDetailRead> read;
  {
    auto locked = context.mirror->lock();
    if (!locked.ok()) co_return ToolResult::missing(reason::kMirrorUnavailable);
    read = track_detail::read(*locked.value(), static_cast<std::uint32_t>(*track),
                              context.clock->steady_now());
  }
  if (!read) co_return ToolResult::missing(reason::kNotInMirror);
  co_return track_detail::detail_result(*read, now_millis(*context.clock));
}

}  // namespace tools
