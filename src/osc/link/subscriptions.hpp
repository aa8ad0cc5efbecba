#pragma once

// The listener subscriptions: Live then pushes these values on the matching
// "/get/" address whenever they change. Renewed every 10 s so a connector
// that starts after Kelvara begins to push.

#include <array>
#include <string_view>

#include "osc/socket.hpp"

namespace osc {

inline constexpr std::array<std::string_view, 12> kSubscriptions{
    "/live/song/start_listen/tempo",
    "/live/song/start_listen/is_playing",
    "/live/song/start_listen/root_note",
    "/live/song/start_listen/scale_name",
    "/live/song/start_listen/loop",
    "/live/song/start_listen/loop_start",
    "/live/song/start_listen/loop_length",
    "/live/song/start_listen/signature_numerator",
    "/live/song/start_listen/signature_denominator",
    "/live/song/start_listen/beat",
    "/live/view/start_listen/selected_track",
    "/live/view/start_listen/selected_scene",
};

// Sends all twelve in order; failed sends are ignored (the next renewal
// tries again). On the link thread.
void send_subscriptions(socket::OscSocket& socket);

}  // namespace osc
