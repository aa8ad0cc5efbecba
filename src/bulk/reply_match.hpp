#pragma once

// Which read a bulk reply answers. Replies carry no range, only their values,
// three per track: a reply is matched to a read by the number of values its
// range implies. On a loaded machine a reply can come after its read timed
// out, while the next chunk's read is in flight; the reads that ended that
// way are kept a short while so their late replies still count.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/clock.hpp"

namespace bulk {

// Tracks first (inclusive) to second (exclusive).
using TrackRange = std::pair<std::uint32_t, std::uint32_t>;

// Long enough for a reply that comes a round or two late; short enough that
// few ranges are kept to tell apart.
inline constexpr std::chrono::seconds kEndedReadsKept{10};
inline constexpr std::size_t kEndedReadsMax = 4;

// The values a reply to `range` carries.
std::uint64_t implied_values(const TrackRange& range, std::size_t fields_per_track);

struct EndedRead {
  TrackRange range;
  common::SteadyTime ended_at;
  bool operator==(const EndedRead&) const = default;
};

// The reads of one bulk kind that ended without their reply, oldest first,
// each range at most once. Not shared: its holder says which thread owns it.
class EndedReads {
 public:
  // A range read again and timed out again replaces its older entry; past
  // kEndedReadsMax the oldest goes.
  void add(const TrackRange& range, common::SteadyTime at);
  // Forgets the reads that ended more than kEndedReadsKept before `now`.
  void forget_old(common::SteadyTime now);
  // A read answers once.
  void remove(const TrackRange& range);
  void clear() { reads_.clear(); }
  std::span<const EndedRead> reads() const { return reads_; }

 private:
  std::vector<EndedRead> reads_;
};

struct ReplyMatch {
  enum class Kind {
    InFlight,   // the read now in flight
    Ended,      // a read that timed out: its late reply
    NoRead,     // no read in flight or recently ended implies this length
    Ambiguous,  // two different ranges imply this length
  };
  Kind kind = Kind::NoRead;
  TrackRange range{};  // for InFlight and Ended
  bool operator==(const ReplyMatch&) const = default;
};

// Matches a reply of `values` values against the read in flight and the reads
// that ended. Only a range whose length fits counts, so a late reply is never
// taken for the in-flight read's when their lengths differ. When the in-flight
// read and an ended one have the same range, the in-flight read takes the
// reply (the values land on the same tracks either way, and the next chunk
// goes out as soon as it can); when they have different ranges of the same
// length nothing tells them apart, so the reply is dropped rather than
// written onto tracks it may not be about.
ReplyMatch match_reply(std::size_t values, std::size_t fields_per_track,
                       const std::optional<TrackRange>& in_flight, const EndedReads& ended);

}  // namespace bulk
