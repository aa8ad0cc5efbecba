#pragma once

// Which read a bulk reply answers. Replies carry no range, only their values,
// three per track: a reply is matched to a read by the number of values its
// range implies. On a loaded machine a reply can come after its read timed
// out, while the next chunk's read is in flight; the reads that ended that
// way are kept a short while so their late replies still count.
//
// The poller's sweeps cut no two ranges of one length, and a read of some
// length is not sent while a reply of that length is still awaited (its read
// in flight, or timed out less than kLateReplyLimit after it went out): a
// reply then fits one read at most. The wait holds back only the range read
// again (or, after the track count changed, the one range of the new cut of
// that length), never the rest of the sweep.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "osc/value.hpp"

namespace bulk {

// Tracks first (inclusive) to second (exclusive).
using TrackRange = std::pair<std::uint32_t, std::uint32_t>;

// How long after its read went out a reply is still awaited. Long enough for
// a reply a second or so past the read's 2 s time-out; short enough that a
// lost reply holds back the next read of its range by about a second only,
// which keeps every value within about one poll round of the set.
inline constexpr std::chrono::milliseconds kLateReplyLimit{3500};
inline constexpr std::size_t kEndedReadsMax = 4;

// The values a reply to `range` carries.
std::uint64_t implied_values(const TrackRange& range, std::size_t fields_per_track);

struct EndedRead {
  TrackRange range;
  common::SteadyTime sent_at;
  // How many track count requests had gone out before the read
  // (TrackCounts::count_asks): a count request sent after it that reports a
  // change says the read may be of another track list.
  std::uint64_t count_asks = 0;
  bool operator==(const EndedRead&) const = default;
};

// The reads of one bulk kind that ended without their reply, oldest first,
// each range at most once. Not shared: its holder says which thread owns it.
class EndedReads {
 public:
  // A range that timed out again replaces its older entry; past
  // kEndedReadsMax the oldest goes.
  void add(const EndedRead& read);
  // Forgets the reads sent more than kLateReplyLimit before `now`: their
  // replies are no longer awaited.
  void forget_old(common::SteadyTime now);
  // A read answers once.
  void remove(const TrackRange& range);
  // Whether a reply to `range` could be taken for the late reply of one of
  // these reads: a read of that length must wait until none is left.
  bool awaits_length_of(const TrackRange& range) const;
  const EndedRead* find(const TrackRange& range) const;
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
// reply (the values land on the same tracks either way); when they have
// different ranges of the same length nothing tells them apart, so the reply
// is dropped rather than written onto tracks it may not be about (the poller
// sends no such pair; this guards the rule).
ReplyMatch match_reply(std::size_t values, std::size_t fields_per_track,
                       const std::optional<TrackRange>& in_flight, const EndedReads& ended);

// A reply's values reduced to 64 bits, to notice a reply that repeats another.
std::uint64_t reply_fingerprint(const osc::Args& values);

// How many of a range's last written replies are kept to notice a copy.
inline constexpr std::size_t kRecentRepliesPerRange = 8;

// The replies last written for each range of one bulk kind, as fingerprints.
// The sweeps cut no two ranges of one length, so a reply is only ever taken
// for its own range; but a stray copy of an older reply of the range (a
// connector or relay that sends a reply twice, or one delayed past newer
// ones) can arrive while the range is read again, and would bring older
// values back. A reply that repeats one of the range's earlier replies, not
// its last, is held back: the range's next read bringing the same values
// again writes them, since a copy seldom comes twice at the right moment.
// Each range is judged on its own. Not shared: its holder says which thread
// owns it.
class LastReplies {
 public:
  enum class Verdict { Write, Hold };
  // `read_sent_at` names the read the reply was taken for: a repeat held for
  // one read is written only for a later one.
  Verdict judge(const TrackRange& range, std::uint64_t fingerprint,
                common::SteadyTime read_sent_at);
  // Records what was written for `range`.
  void written(const TrackRange& range, std::uint64_t fingerprint);
  // The ranges of another track list are other tracks.
  void clear();

 private:
  struct Held {
    std::uint64_t fingerprint = 0;
    common::SteadyTime read_sent_at;
  };
  struct Recent {
    std::vector<std::uint64_t> fingerprints;  // distinct, the last written last
    std::optional<Held> held;
  };
  std::map<TrackRange, Recent> ranges_;
};

}  // namespace bulk
