#pragma once

// Routing of one message from the connector: into the mirror, to the request
// that waits for it, and into the track counts. Takes one lock at a time.

#include <array>
#include <string_view>

#include "bulk/addresses.hpp"
#include "deltas/coalescer.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/requests.hpp"
#include "osc/value.hpp"

namespace osc {

// The six per-track mirror addresses a shrinking track count evicts.
inline constexpr std::array<std::string_view, 6> kPerTrackAddresses{
    bulk::kTrackName.address,   bulk::kTrackMute.address,    bulk::kTrackSolo.address,
    bulk::kTrackVolume.address, bulk::kTrackPanning.address, bulk::kTrackVolumeDb.address};

// Replies whose address is declared query-only stay out of the mirror (and
// off the page): the mirror's address table decides.
void handle_inbound(const osc::Message& message, const deltas::MirrorHandle& mirror,
                    const osc::requests::RequestsHandle& requests, const CountsHandle& counts);

}  // namespace osc
