#pragma once

// Reading arrangement timelines from the connector: per track, the timeline's
// fingerprint, then pages of 48 clips, then the fingerprint again.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "osc/querier.hpp"
#include "tools/arrangement/records.hpp"
#include "tools/fingerprint.hpp"
#include "tools/per_track.hpp"

namespace tools::arrangement {

inline constexpr int kMaxPagesPerTrack = 16;  // 768 clips per call

// One track's clips from `first_clip`; nothing when the first fingerprint, the
// first page or the last fingerprint cannot be read.
asio::awaitable<std::optional<TrackArrangement>> read_track_from(osc::query::Querier& engine,
                                                                 std::chrono::nanoseconds timeout,
                                                                 std::int32_t track,
                                                                 std::int32_t first_clip);

// One task per track of the range, all started before the first is awaited,
// awaited in track order. A track without result, or whose task failed, goes
// into `missing`; a changed one also into `changed_tracks`.
asio::awaitable<ArrangementMap> read(std::shared_ptr<osc::query::Querier> engine,
                                     std::chrono::nanoseconds timeout, std::int32_t first_clip,
                                     TrackRange tracks);

}  // namespace tools::arrangement
