/*
 * Checks a tool call's track arguments, bounds them by the mirror's track count, takes the link to
 * Live, and records track names so that a change during the read shows up afterwards. The argument
 * helpers come first; run_range_call and run_single_call then bound, take the link, snapshot, read
 * and compare, in that order. The mirror is the state they share, and a snapshot holds its own
 * values from before the read.
 */
#include "tools/dispatch/flow.hpp"

#include <algorithm>

#include "tools/arguments.hpp"

namespace tools {

// An empty outer value means a bad argument, an empty inner one means no track was given, so
// callers must test the outer one first.
std::optional<std::optional<std::uint32_t>> range_track_arg(const common::Json& args) {
  // The empty inner value is made in place: moving one in copies its unset
  // number, which GCC at -O2 reports as maybe uninitialised.
  if (!member(args, "track")) return std::optional<std::optional<std::uint32_t>>{std::in_place};
  const auto track = int_arg(args, "track");
  // This upper limit also keeps `*track + 1` in bound_track_range from wrapping.
  if (!track || *track < 0 || *track > kMaxRangeTrack) return std::nullopt;
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*track)};
}

std::optional<std::uint32_t> track_paging_offset(const common::Json& args, std::string_view name,
                                                 bool track_given) {
  const auto offset = offset_arg(args, name);
  if (!offset) return std::nullopt;
  // An offset without a track is refused, even an explicit 0; with both absent, the 0 from
  // offset_arg passes.
  if (member(args, name) && !track_given) return std::nullopt;
  return offset;
}

std::optional<std::uint32_t> required_index(const common::Json& args, std::string_view name) {
  const auto index = int_arg(args, name);
  if (!index || *index < 0 || *index > kMaxSingleTrack) return std::nullopt;
  return static_cast<std::uint32_t>(*index);
}

common::Result<RangeBound, Reason> bound_track_range(Mirror& mirror,
                                                     std::optional<std::uint32_t> track) {
  const auto count = track_count(mirror);
  if (!count) return common::err(Reason(reason::kNotInMirror));
  if (track) {
    if (*track >= *count) return common::err(Reason(reason::kTrackOutOfRange));
    return RangeBound{*count, TrackRange{*track, *track + 1}};
  }
  // The minimum is taken in 64 bits before narrowing, so a huge count cannot wrap. A count of 600
  // gives [0, 512), and 0 gives an empty range.
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, kTracksPerCall));
  return RangeBound{*count, TrackRange{0, end}};
}

common::Status<Reason> bound_single_track(Mirror& mirror, std::uint32_t track) {
  const auto count = track_count(mirror);
  if (count && track >= *count) return common::err(Reason(reason::kTrackOutOfRange));
  return common::ok_unit;
}

common::Result<QuerierHandle, Reason> take_link(const LinkSlot& link) {
  if (!link) return common::err(Reason(reason::kNotConnected));
  auto locked = link->lock();
  if (!locked.ok()) return common::err(Reason(reason::kMirrorUnavailable));
  // Copied while the lock is held, so the call keeps this handle if the slot changes later.
  QuerierHandle engine = *locked.value();
  if (!engine) return common::err(Reason(reason::kNotConnected));
  return engine;
}

TrackSnapshot snapshot_track(Mirror& mirror, std::uint32_t track) {
  return TrackSnapshot{track, track_identity(mirror, track)};
}

bool track_changed(Mirror& mirror, const TrackSnapshot& before) {
  if (!before.name) return false;
  const auto now = track_identity(mirror, before.track);
  return !now || *now != *before.name;
}

RangeSnapshot snapshot_range(Mirror& mirror, const RangeBound& bound) {
  // The count is the one the range was bounded by, so a change between bounding and this snapshot
  // is also caught.
  return RangeSnapshot{bound.track_count, bound.range,
                       track_names(mirror, bound.range.first, bound.range.end).names};
}

bool names_moved(const std::vector<std::optional<common::Json>>& before,
                 const std::vector<std::optional<common::Json>>& after) {
  const std::size_t shared = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < shared; ++i) {
    // ["A", unknown] to ["A", "B"] is no move; ["A", "B"] to ["A", unknown] is one.
    if (before[i] && (!after[i] || *after[i] != *before[i])) return true;
  }
  return false;
}

bool range_changed(Mirror& mirror, const RangeSnapshot& before) {
  // The count and the names as of one moment, under one hold of the lock.
  const TrackNames after = track_names(mirror, before.range.first, before.range.end);
  // The count covers the whole set, so a track added outside the range read also counts as a
  // change.
  if (!after.count || *after.count != before.track_count) return true;
  return names_moved(before.names, after.names);
}

}  // namespace tools
