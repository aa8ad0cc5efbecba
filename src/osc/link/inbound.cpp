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

// Takes the in-flight range of a bulk kind, leaving it empty.
std::optional<TrackRange> take_range(const CountsHandle& counts, bool mixer) {
  auto locked = counts->lock();
  if (!locked.ok()) return std::nullopt;
  auto& slot = mixer ? locked.value()->mixer_range : locked.value()->track_data_range;
  return std::exchange(slot, std::nullopt);
}

void handle_bulk(const osc::Message& message, const deltas::MirrorHandle& mirror,
                 const osc::requests::RequestsHandle& requests, const CountsHandle& counts,
                 StrayReplies& stray_replies, bool mixer) {
  const std::string_view label = mixer ? "mixer_data" : "track_data";
  // The range is taken before the reply resolves its request: resolving frees
  // the bulk address, and the poller could then record the next chunk's range
  // in between.
  auto range = take_range(counts, mixer);
  resolve(message, requests);
  if (!range) {
    if (auto count = (mixer ? stray_replies.mixer_data : stray_replies.track_data).count()) {
      common::diag_line(std::string(label) +
                        " reply arrived with no in-flight range recorded; dropping" + *count);
    }
    return;
  }
  auto decoded = bulk::decode_bulk(range->first, range->second, message.args,
                                   mixer ? bulk::kMixerDataFields : bulk::kTrackDataFields, label);
  if (decoded.empty()) return;
  auto locked = mirror->lock();
  if (!locked.ok()) return;
  for (deltas::Delta& delta : decoded) locked.value()->observe_delta(std::move(delta));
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

  // Observed before resolving, so a woken query already finds the value.
  {
    auto locked = mirror->lock();
    if (locked.ok()) locked.value()->observe(message);
  }
  resolve(message, requests);

  const std::int32_t* first = first_int32(message);
  if (!first) return;
  if (address == bulk::kVersion.address) {
    auto locked = counts->lock();
    if (locked.ok()) locked.value()->connector_version = *first;
  } else if (address == bulk::kNumTracks.address) {
    if (*first > kMaxTracks) return;
    const std::size_t now_tracks = *first < 0 ? 0 : static_cast<std::size_t>(*first);
    std::optional<std::size_t> before;
    {
      auto locked = counts->lock();
      if (!locked.ok()) return;
      before = std::exchange(locked.value()->tracks, now_tracks);
    }
    if (before && *before > now_tracks) {
      auto locked = mirror->lock();
      if (locked.ok())
        locked.value()->evict_tracks_at_or_beyond(kPerTrackAddresses,
                                                  static_cast<std::uint32_t>(now_tracks));
    }
  } else if (address == bulk::kNumScenes.address) {
    if (*first > kMaxScenes) return;
    auto locked = counts->lock();
    if (locked.ok()) locked.value()->scenes = *first < 0 ? 0 : static_cast<std::size_t>(*first);
  }
}

}  // namespace osc
