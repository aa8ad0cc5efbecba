#pragma once

// What the receive loop learns about the set's size and the connector's
// version, and which bulk chunk the poller has in flight. Owned by the link
// thread: only the receive loop and the poller, both tasks of that thread,
// read and change it. The mutex around it is never contended; it stays so
// that a task failing half-way through a change leaves the counts marked
// poisoned.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "bulk/reply_match.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"

namespace osc {

// The largest track and scene counts taken from the connector. Live sets hold
// far fewer; a larger count would size the poller's chunk plan on the
// connector's say, so it changes no count.
inline constexpr std::int32_t kMaxTracks = 10'000;
inline constexpr std::int32_t kMaxScenes = 10'000;

// Tracks first (inclusive) to second (exclusive).
using TrackRange = bulk::TrackRange;

struct TrackCounts {
  std::optional<std::size_t> tracks;
  std::optional<std::size_t> scenes;
  std::optional<std::int64_t> connector_version;
  std::optional<common::SteadyTime> track_data_sent_at;
  std::optional<common::SteadyTime> mixer_sent_at;
  std::optional<TrackRange> track_data_range;
  std::optional<TrackRange> mixer_range;
  // Chunks that timed out, for their late replies: the poller adds and
  // forgets, the receive loop removes the one a reply answers.
  bulk::EndedReads track_data_ended;
  bulk::EndedReads mixer_ended;
};

using CountsHandle = std::shared_ptr<common::Guarded<TrackCounts>>;

}  // namespace osc
