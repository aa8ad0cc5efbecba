#pragma once

// One track's channel strip answered from the native mirror, without asking
// Live: the six values kept current by the listeners and the bulk reads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "deltas/coalescer.hpp"
#include "tools/tool_result.hpp"

namespace tools::track_detail {

struct TrackDetail {
  std::uint32_t index = 0;
  std::optional<std::string> name;  // fenced
  std::optional<double> fader;
  std::optional<std::string> fader_db;  // Live's own display text, unchanged
  std::optional<double> pan;
  std::optional<bool> mute;
  std::optional<bool> solo;
  bool operator==(const TrackDetail&) const = default;
};

struct TrackDetailRead {
  TrackDetail detail;
  // From the earliest last-seen instant of the values found to `now`.
  std::chrono::nanoseconds age{0};
};

// All seven keys, an absent value as null, a non-finite number as null.
common::Json to_json(const TrackDetail& detail);

// The caller holds the mirror's lock. Nothing when none of the six values
// of the track is mirrored.
std::optional<TrackDetailRead> read(const deltas::Coalescer& mirror, std::uint32_t track,
                                    common::SteadyTime now);

// Values older than this are not fresh (4.5 s itself still is).
inline constexpr std::chrono::nanoseconds kFreshFor = std::chrono::milliseconds(4500);

// The tool result of a read made at `queried_at` (Unix ms): fresh as of
// queried_at minus the age in whole milliseconds (0 when the age is larger).
ToolResult detail_result(const TrackDetailRead& read, std::uint64_t queried_at);

}  // namespace tools::track_detail
