#pragma once

// Routing of one message from the connector: into the mirror, to the request
// that waits for it, and into the track counts. Takes one lock at a time.

#include <array>
#include <string_view>

#include "bulk/track_counts.hpp"
#include "deltas/coalescer.hpp"
#include "osc/requests.hpp"
#include "osc/value.hpp"

namespace bulk {

// The six per-track mirror addresses a shrinking track count evicts.
inline constexpr std::array<std::string_view, 6> kPerTrackAddresses{
    "/live/track/get/name",   "/live/track/get/mute",    "/live/track/get/solo",
    "/live/track/get/volume", "/live/track/get/panning", "/live/track/get/volume_db"};

// Replies to one-off reads that stay out of the mirror (and off the page).
bool is_pure_query_reply(std::string_view address);

void handle_inbound(const osc::Message& message, const deltas::MirrorHandle& mirror,
                    const osc::requests::RequestsHandle& requests, const CountsHandle& counts);

}  // namespace bulk
