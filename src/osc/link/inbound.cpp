#include "osc/link/inbound.hpp"

#include "bulk/decode_bulk.hpp"
#include "common/diag.hpp"

namespace osc {
namespace {

const std::int32_t* first_int32(const osc::Message& message) {
  if (message.args.empty()) return nullptr;
  return std::get_if<std::int32_t>(&message.args.front());
}

void resolve(const osc::Message& message, const osc::requests::RequestsHandle& requests) {
  auto locked = requests->lock();
  if (locked.ok()) (void)locked.value()->resolve(message);
}

std::string range_text(const TrackRange& range) {
  return std::to_string(range.first) + ".." + std::to_string(range.second);
}

// The reads a dropped reply was held against, for its line.
std::string reads_text(const std::optional<TrackRange>& in_flight, const bulk::EndedReads& ended) {
  std::string text;
  if (in_flight) text = "in flight " + range_text(*in_flight);
  if (!ended.reads().empty()) {
    text += text.empty() ? "timed out " : "; timed out ";
    for (std::size_t i = 0; i < ended.reads().size(); ++i)
      text += (i == 0 ? "" : ", ") + range_text(ended.reads()[i].range);
  }
  return text;
}

// Matches the reply to a read and, unless the reply is held back, uses that
// read up, in one step under the counts lock. Nothing when the lock is
// poisoned.
struct Matched {
  bulk::ReplyMatch match;
  enum class Fate {
    Write,    // InFlight or Ended: its values go into the mirror
    Stale,    // the read was of another track list: used up, not written
    Held,     // repeats another range's last reply: its read still waits
    Dropped,  // NoRead or Ambiguous
  };
  Fate fate = Fate::Dropped;
  std::string reads;  // for Dropped
};

std::optional<Matched> match_and_take(const osc::Message& message, const CountsHandle& counts,
                                      bool mixer, std::size_t fields) {
  auto locked = counts->lock();
  if (!locked.ok()) return std::nullopt;
  TrackCounts& state = *locked.value();
  auto& in_flight = mixer ? state.mixer_range : state.track_data_range;
  auto& ended = mixer ? state.mixer_ended : state.track_data_ended;
  auto& written = mixer ? state.mixer_written : state.track_data_written;
  Matched matched;
  matched.match = bulk::match_reply(message.args.size(), fields, in_flight, ended);
  const TrackRange range = matched.match.range;
  std::uint64_t read_count_asks = 0;
  common::SteadyTime read_sent_at{};
  switch (matched.match.kind) {
    case bulk::ReplyMatch::Kind::InFlight: {
      const auto& sent_at = mixer ? state.mixer_sent_at : state.track_data_sent_at;
      read_count_asks = mixer ? state.mixer_count_asks : state.track_data_count_asks;
      read_sent_at = sent_at.value_or(common::SteadyTime{});
      break;
    }
    case bulk::ReplyMatch::Kind::Ended: {
      const bulk::EndedRead* read = ended.find(range);
      read_count_asks = read->count_asks;
      read_sent_at = read->sent_at;
      break;
    }
    case bulk::ReplyMatch::Kind::NoRead:
    case bulk::ReplyMatch::Kind::Ambiguous:
      matched.reads = reads_text(in_flight, ended);
      return matched;
  }
  const auto take = [&] {
    // A read answers once; a timed-out read of the same range is answered by
    // the newer one's reply, and its own would only bring older values back.
    ended.remove(range);
    if (matched.match.kind == bulk::ReplyMatch::Kind::InFlight) in_flight.reset();
  };
  // A changed track count not yet confirmed already makes the reads sent
  // before the request that reported it suspect: they are read again.
  if (read_count_asks < state.count_asks_at_change ||
      (state.unconfirmed_tracks && read_count_asks < state.unconfirmed_count_asks)) {
    matched.fate = Matched::Fate::Stale;
    take();
    return matched;
  }
  const std::uint64_t fingerprint = bulk::reply_fingerprint(message.args);
  if (written.judge(range, fingerprint, read_sent_at) == bulk::LastReplies::Verdict::Hold) {
    matched.fate = Matched::Fate::Held;
    return matched;
  }
  matched.fate = Matched::Fate::Write;
  written.written(range, fingerprint);
  take();
  return matched;
}

void handle_bulk(const osc::Message& message, const deltas::MirrorHandle& mirror,
                 const osc::requests::RequestsHandle& requests, const CountsHandle& counts,
                 StrayReplies& stray_replies, bool mixer) {
  const std::string_view label = mixer ? "mixer_data" : "track_data";
  const bulk::FieldTable& fields = mixer ? bulk::kMixerDataFields : bulk::kTrackDataFields;
  common::ThinnedLine& dropped = mixer ? stray_replies.mixer_data : stray_replies.track_data;
  // The read is taken before the reply resolves its request: resolving frees
  // the bulk address, and the poller could then record the next chunk's range
  // in between.
  auto matched = match_and_take(message, counts, mixer, fields.size());
  const auto drop = [&](const std::string& why) {
    if (auto count = dropped.count()) common::diag_line(std::string(label) + " " + why + *count);
  };
  if (!matched ||
      (matched->fate == Matched::Fate::Dropped &&
       matched->match.kind == bulk::ReplyMatch::Kind::NoRead && matched->reads.empty())) {
    drop("reply arrived with no in-flight range recorded; dropping");
    return;
  }
  const std::string values = std::to_string(message.args.size()) + " values (" +
                             std::to_string(fields.size()) + " fields/track)";
  const TrackRange range = matched->match.range;
  const bool in_flight = matched->match.kind == bulk::ReplyMatch::Kind::InFlight;
  switch (matched->fate) {
    case Matched::Fate::Dropped:
      if (matched->match.kind == bulk::ReplyMatch::Kind::NoRead) {
        // The read in flight keeps its range: its own reply may still come.
        drop("reply length mismatch: " + values + " fit no read in flight or recently timed out (" +
             matched->reads + "); dropping");
      } else {
        drop("reply of " + values + " fits more than one recent read (" + matched->reads +
             "); dropping rather than guess which tracks it is about");
      }
      return;
    case Matched::Fate::Stale:
      if (in_flight) resolve(message, requests);
      drop("reply for " + range_text(range) +
           " was read before the track count changed; dropping rather than write it onto "
           "other tracks");
      return;
    case Matched::Fate::Held:
      drop("reply for " + range_text(range) +
           " repeats an older reply of its range; holding it back until its next read brings "
           "it again");
      return;
    case Matched::Fate::Write:
      // An ended read's request has expired; the read in flight, if any,
      // still waits for its own reply.
      if (in_flight) resolve(message, requests);
      break;
  }
  auto decoded = bulk::decode_bulk(range.first, range.second, message.args, fields, label, dropped);
  if (decoded.empty()) return;
  auto locked = mirror->lock();
  if (!locked.ok()) return;
  for (deltas::Delta& delta : decoded) locked.value()->observe_delta(std::move(delta));
}

void observe(const osc::Message& message, const deltas::MirrorHandle& mirror) {
  auto locked = mirror->lock();
  if (locked.ok()) locked.value()->observe(message);
}

// What a track count reply does to the counts.
struct CountVerdict {
  bool observed = true;                    // the mirror takes it
  std::optional<std::size_t> shrunk_from;  // a confirmed change from more tracks
};

CountVerdict take_track_count(std::size_t now_tracks, const CountsHandle& counts) {
  auto locked = counts->lock();
  if (!locked.ok()) return {};
  TrackCounts& state = *locked.value();
  if (!state.tracks || *state.tracks == now_tracks) {
    state.tracks = now_tracks;
    state.unconfirmed_tracks.reset();
    return {};
  }
  // A change counts once a request sent after the reply that brought it says
  // the same: a late reply alone never rolls the count back.
  if (state.unconfirmed_tracks != now_tracks || state.count_asks <= state.unconfirmed_count_asks) {
    state.unconfirmed_tracks = now_tracks;
    state.unconfirmed_count_asks = state.count_asks;
    return {.observed = false, .shrunk_from = std::nullopt};
  }
  const std::size_t before = std::exchange(state.tracks, now_tracks).value();
  state.unconfirmed_tracks.reset();
  // Tracks added or removed move the tracks behind them: a reply read before
  // the request that first reported the change would write their old values
  // onto other tracks.
  state.count_asks_at_change = state.unconfirmed_count_asks;
  state.track_data_written.clear();
  state.mixer_written.clear();
  if (before > now_tracks) return {.observed = true, .shrunk_from = before};
  return {};
}

void handle_track_count(const osc::Message& message, const deltas::MirrorHandle& mirror,
                        const osc::requests::RequestsHandle& requests, const CountsHandle& counts) {
  const std::int32_t* first = first_int32(message);
  if (!first || *first > kMaxTracks) {
    observe(message, mirror);
    resolve(message, requests);
    return;
  }
  const std::size_t now_tracks = *first < 0 ? 0 : static_cast<std::size_t>(*first);
  const CountVerdict verdict = take_track_count(now_tracks, counts);
  // A count not yet confirmed stays out of the mirror too, so that the page
  // keeps the tracks past it; a query waiting for the count still gets it.
  if (verdict.observed) observe(message, mirror);
  resolve(message, requests);
  if (verdict.shrunk_from) {
    auto locked = mirror->lock();
    if (locked.ok())
      locked.value()->evict_tracks_at_or_beyond(kPerTrackAddresses,
                                                static_cast<std::uint32_t>(now_tracks));
  }
}

}  // namespace

void handle_inbound(const osc::Message& message, const deltas::MirrorHandle& mirror,
                    const osc::requests::RequestsHandle& requests, const CountsHandle& counts,
                    StrayReplies& stray_replies) {
  const std::string_view address = message.address;
  if (address == bulk::kMixerDataAddress || address == bulk::kTrackDataAddress) {
    handle_bulk(message, mirror, requests, counts, stray_replies,
                address == bulk::kMixerDataAddress);
    return;
  }
  if (address == bulk::kNumTracks.address) {
    handle_track_count(message, mirror, requests, counts);
    return;
  }

  // Observed before resolving, so a woken query already finds the value.
  observe(message, mirror);
  resolve(message, requests);

  const std::int32_t* first = first_int32(message);
  if (!first) return;
  if (address == bulk::kVersion.address) {
    auto locked = counts->lock();
    if (locked.ok()) locked.value()->connector_version = *first;
  } else if (address == bulk::kNumScenes.address) {
    if (*first > kMaxScenes) return;
    auto locked = counts->lock();
    if (locked.ok()) locked.value()->scenes = *first < 0 ? 0 : static_cast<std::size_t>(*first);
  }
}

}  // namespace osc
