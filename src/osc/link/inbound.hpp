#pragma once

// Routing of one message from the connector: into the mirror, to the request
// that waits for it, and into the track counts. Takes one lock at a time.

#include <array>
#include <string_view>

#include "bulk/addresses.hpp"
#include "common/diag.hpp"
#include "deltas/coalescer.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/requests.hpp"
#include "osc/value.hpp"

namespace osc {

// The six per-track mirror addresses a shrinking track count evicts.
inline constexpr std::array<std::string_view, 6> kPerTrackAddresses{
    bulk::kTrackName.address,   bulk::kTrackMute.address,    bulk::kTrackSolo.address,
    bulk::kTrackVolume.address, bulk::kTrackPanning.address, bulk::kTrackVolumeDb.address};

// A line the link may repeat for every datagram (a bad one, a stray reply) is
// written for each of the first ten, then only at every power of two.
inline constexpr std::uint64_t kLinkLinesLoggedFirst = 10;

// Bulk replies dropped because no read in flight or recently timed out
// implies their length (a connector that answers twice, a reply later than
// the reads kept for it), or two do, each kind thinned on its own. The
// receive loop's, on the link thread, which is where handle_inbound runs.
struct StrayReplies {
  common::ThinnedLine track_data{{kLinkLinesLoggedFirst, "track_data replies dropped"}};
  common::ThinnedLine mixer_data{{kLinkLinesLoggedFirst, "mixer_data replies dropped"}};
};

// Replies whose address is declared query-only stay out of the mirror (and
// off the page): the mirror's address table decides.
void handle_inbound(const osc::Message& message, const deltas::MirrorHandle& mirror,
                    const osc::requests::RequestsHandle& requests, const CountsHandle& counts,
                    StrayReplies& stray_replies);

}  // namespace osc
