/*
 * Sorts each incoming message by address. Bulk replies are matched with the range recorded for
 * their request, split per track and then fed to the mirror. Other messages go to the mirror
 * unless they answer a one-off read, then resolve their request, and a few also update the shared
 * version, track and scene counts. When a lock cannot be taken, the step that needs it is skipped.
 */
#include "bulk/inbound.hpp"

#include <algorithm>

#include "bulk/decode_bulk.hpp"
#include "common/diag.hpp"

namespace bulk {
namespace {

// Matched as whole addresses, so a longer address such as the sample's frames needs its own entry.
// Keep the size equal to the number of entries: a larger size would add empty strings, which would
// match an empty address.
constexpr std::array<std::string_view, 34> kPureQueryReplies{
    "/live/clip/get/notes",
    "/live/clip/get/length",
    "/live/clip/get/num_notes",
    "/live/clip/get/notes_window",
    "/live/track/get/clips/name",
    "/live/arrangement_clip/get/length",
    "/live/arrangement_clip/get/num_notes",
    "/live/arrangement_clip/get/notes_window",
    "/live/song/get/track_data",
    "/live/track/get/mixer_data",
    "/live/track/get/devices/name",
    "/live/track/get/devices/can_have_chains",
    "/live/device/get/parameters/name_range",
    "/live/device/get/parameters/value_string_range",
    "/live/device/get/parameters/automation_state_range",
    "/live/track/get/has_midi_input",
    "/live/return/get/num_returns",
    "/live/kelvara/get/sample",
    "/live/kelvara/get/sample/frames",
    "/live/kelvara/get/session/clips",
    "/live/kelvara/get/session/fingerprint",
    "/live/kelvara/get/device_chain",
    "/live/kelvara/get/device_chain/fingerprint",
    "/live/kelvara/get/device/identity",
    "/live/kelvara/get/rack/chains",
    "/live/kelvara/get/rack/chains_range",
    "/live/kelvara/get/rack/fingerprint",
    "/live/kelvara/get/clip/loop_region",
    "/live/kelvara/get/arrangement",
    "/live/kelvara/get/arrangement/identity",
    "/live/kelvara/get/arrangement/fingerprint",
    "/live/kelvara/get/track_mixer",
    "/live/kelvara/get/return_mixer",
    "/live/kelvara/get/master_mixer",
};

// Null when there are no arguments or the first has another type. The pointer reaches into the
// message, so it is valid only while the message lives.
const std::int32_t* first_int32(const osc::Message& message) {
  if (message.args.empty()) return nullptr;
  return std::get_if<std::int32_t>(&message.args.front());
}

void resolve(const osc::Message& message, const osc::requests::RequestsHandle& requests) {
  auto locked = requests->lock();
  if (locked.ok()) (void)locked.value()->resolve(message);
}

// Takes the in-flight range of a bulk kind, leaving it empty.
std::optional<TrackRange> take_range(const CountsHandle& counts, bool mixer) {
  // A failed lock looks the same to the caller as no recorded range: the reply is dropped.
  auto locked = counts->lock();
  if (!locked.ok()) return std::nullopt;
  auto& slot = mixer ? locked.value()->mixer_range : locked.value()->track_data_range;
  return std::exchange(slot, std::nullopt);
}

void handle_bulk(const osc::Message& message, const deltas::MirrorHandle& mirror,
                 const osc::requests::RequestsHandle& requests, const CountsHandle& counts,
                 bool mixer) {
  const std::string_view label = mixer ? "mixer_data" : "track_data";
  // The range is taken before the reply resolves its request: resolving frees
  // the bulk address, and the poller could then record the next chunk's range
  // in between.
  auto range = take_range(counts, mixer);
  // The request is resolved even if the reply is then dropped for lack of a range.
  resolve(message, requests);
  if (!range) {
    common::diag_line(std::string(label) +
                      " reply arrived with no in-flight range recorded; dropping");
    return;
  }
  auto decoded = decode_bulk(range->first, range->second, message.args,
                             mixer ? kMixerDataFields : kTrackDataFields, label);
  // Nothing to store, so the mirror's lock is not taken.
  if (decoded.empty()) return;
  // One lock covers the whole batch, so no other holder of the lock sees only some of the reply's
  // tracks updated.
  auto locked = mirror->lock();
  if (!locked.ok()) return;
  for (deltas::Delta& delta : decoded) locked.value()->observe_delta(std::move(delta));
}

}  // namespace

bool is_pure_query_reply(std::string_view address) {
  return std::find(kPureQueryReplies.begin(), kPureQueryReplies.end(), address) !=
         kPureQueryReplies.end();
}

void handle_inbound(const osc::Message& message, const deltas::MirrorHandle& mirror,
                    const osc::requests::RequestsHandle& requests, const CountsHandle& counts) {
  const std::string_view address = message.address;
  // Both bulk addresses are also in the one-off list, but they leave here and never reach that
  // check.
  if (address == kMixerDataAddress || address == kTrackDataAddress) {
    handle_bulk(message, mirror, requests, counts, address == kMixerDataAddress);
    return;
  }

  // Observed before resolving, so a woken query already finds the value.
  if (!is_pure_query_reply(address)) {
    auto locked = mirror->lock();
    if (locked.ok()) locked.value()->observe(message);
  }
  resolve(message, requests);

  const std::int32_t* first = first_int32(message);
  // The counts below need an integer; a message without one has already been observed and resolved
  // as far as it applies.
  if (!first) return;
  if (address == "/live/kelvara/get/version") {
    auto locked = counts->lock();
    if (locked.ok()) locked.value()->dozi_version = *first;
  } else if (address == "/live/song/get/num_tracks") {
    // A negative count becomes 0; cast directly, -1 would turn into a huge track count and no
    // eviction would follow.
    const std::size_t now_tracks = *first < 0 ? 0 : static_cast<std::size_t>(*first);
    std::optional<std::size_t> before;
    {
      // This scope ends the counts lock before the mirror is locked, which keeps to one lock at a
      // time.
      auto locked = counts->lock();
      if (!locked.ok()) return;
      before = std::exchange(locked.value()->tracks, now_tracks);
    }
    // Only a shrinking count evicts: going from 8 tracks to 5 evicts from track 5 on. The first
    // count has nothing before it to compare with, so it evicts nothing.
    if (before && *before > now_tracks) {
      auto locked = mirror->lock();
      if (locked.ok())
        locked.value()->evict_tracks_at_or_beyond(kPerTrackAddresses,
                                                  static_cast<std::uint32_t>(now_tracks));
    }
  } else if (address == "/live/song/get/num_scenes") {
    auto locked = counts->lock();
    // Scenes are only counted; a smaller number evicts nothing here.
    if (locked.ok()) locked.value()->scenes = *first < 0 ? 0 : static_cast<std::size_t>(*first);
  }
}

}  // namespace bulk
