#pragma once

// The steps every tool call shares, in their fixed order: the arm checks its
// arguments first; then the track is bounded against the mirror's track
// count, the link to Live is taken, the track names are recorded, the reader
// runs, and the names are compared again. The first failing step answers.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "tools/dispatch/limits.hpp"
#include "tools/mirror_values.hpp"
#include "tools/per_track.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"

namespace tools {

using Reason = std::string;

// --- Arguments (cleaned of nulls already). Each answers nothing for a
// failed check, which the arm turns into "bad_arguments".

// "track" of a track-range tool: absent means all tracks (an empty inner
// value); present it must be an integer from 0 to 2,147,483,646.
std::optional<std::optional<std::uint32_t>> range_track_arg(const common::Json& args);
// An offset that pages inside one track: absent is 0; present it must be a
// valid offset and "track" must be given too.
std::optional<std::uint32_t> track_paging_offset(const common::Json& args, std::string_view name,
                                                 bool track_given);
// A required index from 0 to 2,147,483,647 ("track", "clip", "index").
std::optional<std::uint32_t> required_index(const common::Json& args, std::string_view name);

// --- Track bounds, link and identity.

struct RangeBound {
  std::uint64_t track_count = 0;
  TrackRange range;
};

// No track count: "not_in_mirror"; a track at or past it: "track_out_of_range".
// Without a track the range is [0, min(count, 512)).
common::Result<RangeBound, Reason> bound_track_range(Mirror& mirror,
                                                     std::optional<std::uint32_t> track);
// A known count bounds the track; an unknown one lets the call go on.
common::Status<Reason> bound_single_track(Mirror& mirror, std::uint32_t track);
// A poisoned slot: "mirror_unavailable"; an empty one: "not_connected".
common::Result<QuerierHandle, Reason> take_link(const LinkSlot& link);

struct TrackSnapshot {
  std::uint32_t track = 0;
  std::optional<common::Json> name;
};
TrackSnapshot snapshot_track(Mirror& mirror, std::uint32_t track);
// Unknown before: nothing to compare; known before: unknown or different now.
bool track_changed(Mirror& mirror, const TrackSnapshot& before);

struct RangeSnapshot {
  std::uint64_t track_count = 0;
  TrackRange range;
  std::vector<std::optional<common::Json>> names;  // per track of the range, in order
};
RangeSnapshot snapshot_range(Mirror& mirror, const RangeBound& bound);
// The count is unknown or different now, or a name known before is unknown
// or different now.
bool range_changed(Mirror& mirror, const RangeSnapshot& before);
// Over the shorter list: a position whose name was known before and is now
// unknown or different.
bool names_moved(const std::vector<std::optional<common::Json>>& before,
                 const std::vector<std::optional<common::Json>>& after);

// --- The common flow around a reader.

struct RangeCall {
  ToolContext context;
  QuerierHandle engine;
  std::optional<std::uint32_t> track;  // the track argument, when given
  std::uint64_t track_count = 0;       // the set's count, read once before the reads
  TrackRange range;
  // What the reader's reason counts: the set's tracks and the tracks read,
  // both 1 when "track" was given.
  std::uint64_t reason_total() const { return track ? 1 : track_count; }
  std::uint64_t tracks_read() const { return range.size(); }
};

struct SingleCall {
  ToolContext context;
  QuerierHandle engine;
  std::uint32_t track = 0;
};

namespace flow_detail {
template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<asio::awaitable<T>> : std::true_type {};

template <class Build, class Records, class Call>
asio::awaitable<ToolResult> finish(Build& build, Records&& records, const Call& call) {
  using Built = std::invoke_result_t<Build&, Records&&, const Call&>;
  if constexpr (is_awaitable<Built>::value) {
    co_return co_await build(std::forward<Records>(records), call);
  } else {
    co_return build(std::forward<Records>(records), call);
  }
}
}  // namespace flow_detail

// A track-range tool whose arguments passed: bound, link, names before,
// `read(call)` (an awaitable of the reader's records), names after, then
// `build(records, call)`, which answers the ToolResult (directly or as an
// awaitable). A changed set discards what was read.
template <class Read, class Build>
asio::awaitable<ToolResult> run_range_call(ToolContext context, std::optional<std::uint32_t> track,
                                           Read read, Build build) {
  auto bound = bound_track_range(*context.mirror, track);
  if (!bound.ok()) co_return ToolResult::missing(bound.error());
  auto engine = take_link(context.link);
  if (!engine.ok()) co_return ToolResult::missing(engine.error());
  const RangeSnapshot before = snapshot_range(*context.mirror, bound.value());
  const RangeCall call{context, engine.value(), track, bound.value().track_count,
                       bound.value().range};
  auto records = co_await read(call);
  if (range_changed(*context.mirror, before)) {
    co_return ToolResult::missing(reason::kTopologyChanged);
  }
  co_return co_await flow_detail::finish(build, std::move(records), call);
}

// A single-track tool whose arguments passed: the same steps for one track.
// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
template <class Read, class Build>
asio::awaitable<ToolResult> run_single_call(ToolContext context, std::uint32_t track, Read read,
                                            Build build) {
  auto bound = bound_single_track(*context.mirror, track);
  if (!bound.ok()) co_return ToolResult::missing(bound.error());
  auto engine = take_link(context.link);
  if (!engine.ok()) co_return ToolResult::missing(engine.error());
  const TrackSnapshot before = snapshot_track(*context.mirror, track);
  const SingleCall call{context, engine.value(), track};
  auto records = co_await read(call);
  if (track_changed(*context.mirror, before)) {
    co_return ToolResult::missing(reason::kTopologyChanged);
  }
  co_return co_await flow_detail::finish(build, std::move(records), call);
}
#pragma GCC diagnostic pop

}  // namespace tools
