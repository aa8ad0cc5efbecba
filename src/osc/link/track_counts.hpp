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
  // A track added or removed moves the tracks behind it, so a chunk read
  // before would write old values onto other tracks. The connector answers in
  // order: a chunk sent after a track count request is read after that count.
  // The poller counts the track count requests it sends (count_asks) and
  // notes the number with each chunk; when a reported count differs from the
  // one before, the receive loop notes the number of the request it answers
  // (count_asks_at_change), and a reply to a chunk sent before that request is
  // dropped.
  std::uint64_t count_asks = 0;
  std::uint64_t count_asks_at_change = 0;
  // A track count reply carries only the count: a late one (or a stray copy)
  // answering a newer request would roll the count back and evict the tracks
  // past it. A count that differs from `tracks` is held here until a reply to
  // a request sent after it says the same; the poller asks again on its next
  // tick while one is held. The first count is taken at once. count_asks at
  // the reply that brought it goes with it, for count_asks_at_change.
  std::optional<std::size_t> unconfirmed_tracks;
  std::uint64_t unconfirmed_count_asks = 0;
  std::uint64_t track_data_count_asks = 0;
  std::uint64_t mixer_count_asks = 0;
  // Chunks that timed out, for their late replies: the poller adds and
  // forgets, and sends no chunk of a length still awaited here; the receive
  // loop removes the one a reply answers.
  bulk::EndedReads track_data_ended;
  bulk::EndedReads mixer_ended;
  // What the receive loop last wrote for each range, to hold back a copy of
  // an older reply of the range.
  bulk::LastReplies track_data_written;
  bulk::LastReplies mixer_written;
};

using CountsHandle = std::shared_ptr<common::Guarded<TrackCounts>>;

}  // namespace osc
