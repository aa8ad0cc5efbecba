/*
 * Decides which read a bulk reply belongs to and whether its values should be written or held
 * back. match_reply compares the reply's value count with the read in flight and the reads
 * EndedReads still keeps, while LastReplies compares its fingerprint with those written earlier
 * for the same range. judge records holds but not writes, so the caller has to call written after
 * acting on a Write verdict, or the history stays empty and nothing is ever held.
 */
#include "bulk/reply_match.hpp"

#include <algorithm>
#include <bit>
#include <variant>

namespace bulk {
namespace {

// FNV-1a: cheap, and a chance repeat among a few ranges' replies is remote.
struct Fnv1a {
  std::uint64_t hash = 14695981039346656037ull;
  void bytes(const void* data, std::size_t size) {
    const auto* byte = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= byte[i];
      hash *= 1099511628211ull;
    }
  }
  // Hashes the object's raw bytes, so T must have no padding, and the result depends on the
  // machine's byte order.
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
};

}  // namespace

std::uint64_t implied_values(const TrackRange& range, std::size_t fields_per_track) {
  // An empty or reversed range counts as zero tracks; a plain unsigned subtraction would wrap to a
  // huge number.
  const std::uint64_t tracks =
      range.second > range.first ? std::uint64_t{range.second} - range.first : 0;
  return tracks * fields_per_track;
}

void EndedReads::add(const EndedRead& read) {
  // Removing first keeps ranges distinct, moves a repeated range to the newest end and frees its
  // slot before the size check, so no other range is pushed out for it.
  remove(read.range);
  if (reads_.size() >= kEndedReadsMax) reads_.erase(reads_.begin());
  reads_.push_back(read);
}

void EndedReads::forget_old(common::SteadyTime now) {
  std::erase_if(reads_,
                [&](const EndedRead& read) { return now - read.sent_at > kLateReplyLimit; });
}

void EndedReads::remove(const TrackRange& range) {
  std::erase_if(reads_, [&](const EndedRead& read) { return read.range == range; });
}

bool EndedReads::awaits_length_of(const TrackRange& range) const {
  const std::uint64_t tracks = implied_values(range, 1);
  return std::ranges::any_of(
      reads_, [&](const EndedRead& read) { return implied_values(read.range, 1) == tracks; });
}

// The pointer leads into the vector, so it must not be used after a later add, remove or
// forget_old.
const EndedRead* EndedReads::find(const TrackRange& range) const {
  auto found = std::ranges::find(reads_, range, &EndedRead::range);
  return found == reads_.end() ? nullptr : &*found;
}

ReplyMatch match_reply(std::size_t values, std::size_t fields_per_track,
                       const std::optional<TrackRange>& in_flight, const EndedReads& ended) {
  const auto fits = [&](const TrackRange& range) {
    return implied_values(range, fields_per_track) == values;
  };
  std::optional<TrackRange> found;
  for (const EndedRead& read : ended.reads()) {
    if (!fits(read.range)) continue;
    // Two ended ranges of one length are ambiguous even when the in-flight read fits too, because
    // this returns before that read is looked at.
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

std::uint64_t reply_fingerprint(const osc::Args& values) {
  Fnv1a fnv;
  for (const osc::Value& value : values) {
    // The type index goes in before the value, so false and an integer 0 differ, and a Nil still
    // counts although it adds nothing else.
    fnv.value(value.index());
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            fnv.value(v.size());
            fnv.bytes(v.data(), v.size());
          } else if constexpr (std::is_same_v<T, osc::Blob>) {
            fnv.value(v.bytes.size());
            fnv.bytes(v.bytes.data(), v.bytes.size());
          } else if constexpr (std::is_same_v<T, osc::Nil>) {
          } else if constexpr (std::is_same_v<T, bool>) {
            fnv.value(static_cast<unsigned char>(v));
          } else if constexpr (std::is_same_v<T, float>) {
            fnv.value(std::bit_cast<std::uint32_t>(v));
          } else if constexpr (std::is_same_v<T, double>) {
            fnv.value(std::bit_cast<std::uint64_t>(v));
          } else {
            fnv.value(v);
          }
        },
        value);
  }
  return fnv.hash;
}

LastReplies::Verdict LastReplies::judge(const TrackRange& range, std::uint64_t fingerprint,
                                        common::SteadyTime read_sent_at) {
  auto found = ranges_.find(range);
  if (found == ranges_.end()) return Verdict::Write;
  Recent& recent = found->second;
  // After A then B were written, B again or a new C passes here; only A goes on to the hold check.
  if (recent.fingerprints.empty() || recent.fingerprints.back() == fingerprint ||
      std::ranges::find(recent.fingerprints, fingerprint) == recent.fingerprints.end())
    return Verdict::Write;
  // A later read of the range brought the same older values again: they are
  // the range's own now.
  if (recent.held && recent.held->fingerprint == fingerprint &&
      recent.held->read_sent_at != read_sent_at)
    return Verdict::Write;
  recent.held = Held{fingerprint, read_sent_at};
  return Verdict::Hold;
}

void LastReplies::written(const TrackRange& range, std::uint64_t fingerprint) {
  Recent& recent = ranges_[range];
  std::erase(recent.fingerprints, fingerprint);
  if (recent.fingerprints.size() >= kRecentRepliesPerRange)
    recent.fingerprints.erase(recent.fingerprints.begin());
  recent.fingerprints.push_back(fingerprint);
  // Any write ends a pending hold: if A is held and B is then written, the next A is held afresh
  // instead of passing as a repeat from a later read.
  recent.held.reset();
}

void LastReplies::clear() {
  ranges_.clear();
}

}  // namespace bulk
