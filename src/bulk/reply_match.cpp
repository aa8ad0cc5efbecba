#include "bulk/reply_match.hpp"

#include <algorithm>

namespace bulk {

std::uint64_t implied_values(const TrackRange& range, std::size_t fields_per_track) {
  const std::uint64_t tracks =
      range.second > range.first ? std::uint64_t{range.second} - range.first : 0;
  return tracks * fields_per_track;
}

void EndedReads::add(const TrackRange& range, common::SteadyTime at) {
  remove(range);
  if (reads_.size() >= kEndedReadsMax) reads_.erase(reads_.begin());
  reads_.push_back({range, at});
}

void EndedReads::forget_old(common::SteadyTime now) {
  std::erase_if(reads_,
                [&](const EndedRead& read) { return now - read.ended_at > kEndedReadsKept; });
}

void EndedReads::remove(const TrackRange& range) {
  std::erase_if(reads_, [&](const EndedRead& read) { return read.range == range; });
}

ReplyMatch match_reply(std::size_t values, std::size_t fields_per_track,
                       const std::optional<TrackRange>& in_flight, const EndedReads& ended) {
  const auto fits = [&](const TrackRange& range) {
    return implied_values(range, fields_per_track) == values;
  };
  std::optional<TrackRange> found;
  for (const EndedRead& read : ended.reads()) {
    if (!fits(read.range)) continue;
    if (found && *found != read.range) return {ReplyMatch::Kind::Ambiguous, {}};
    found = read.range;
  }
  if (in_flight && fits(*in_flight)) {
    if (found && *found != *in_flight) return {ReplyMatch::Kind::Ambiguous, {}};
    return {ReplyMatch::Kind::InFlight, *in_flight};
  }
  if (found) return {ReplyMatch::Kind::Ended, *found};
  return {ReplyMatch::Kind::NoRead, {}};
}

}  // namespace bulk
