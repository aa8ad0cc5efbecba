#pragma once

// The receive loop: subscribes, then routes every message from the connector
// until the process ends.

#include <asio/awaitable.hpp>
#include <chrono>

#include "deltas/coalescer.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/requests.hpp"
#include "osc/socket.hpp"

namespace osc {

inline constexpr std::chrono::milliseconds kRecvErrorPause{500};

asio::awaitable<void> receive_loop(socket::SocketHandle socket, deltas::MirrorHandle mirror,
                                   requests::RequestsHandle requests, osc::CountsHandle counts,
                                   std::chrono::nanoseconds error_pause = kRecvErrorPause);

}  // namespace osc
