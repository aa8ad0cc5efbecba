#pragma once

// Starting the Live link: the set-up step binds the socket, then starts the
// receive loop, the deltas forwarder and the poller, which run until the
// process ends. All of them, the socket, the request table, the track counts
// and the queries' waiting live on the link thread (Runtime::link_executor);
// `executor` below is always that thread's.

#include <asio/any_io_executor.hpp>
#include <memory>

#include "common/clock.hpp"
#include "deltas/coalescer.hpp"
#include "deltas/forwarder.hpp"
#include "osc/connection_status.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/query.hpp"
#include "osc/requests.hpp"
#include "osc/socket.hpp"

namespace osc {

// Starts, in this order, the receive loop, the deltas forwarder (emitting
// "live://deltas" through `emit`) and the poller task on `executor`, each
// under a supervisor that restarts it after a failure and records the
// failure in `status` (when there is one).
void start_live_link(asio::any_io_executor executor, socket::SocketHandle socket,
                     deltas::MirrorHandle mirror, requests::RequestsHandle requests,
                     osc::CountsHandle counts, deltas::EmitEvent emit,
                     std::shared_ptr<const common::Clock> clock = common::system_clock(),
                     StatusHandle status = nullptr);

// The whole bind step of start-up: binds 127.0.0.1:11001; on failure writes
// "failed to bind OSC socket: <error>", records bind_failed (port 11001) in
// `status` and answers null, leaving Kelvara without a Live link; on success
// starts the link's tasks and answers the query engine for the tool
// context's slot.
std::shared_ptr<query::LiveQuery> set_up_live_link(
    asio::any_io_executor executor, const StatusHandle& status, deltas::MirrorHandle mirror,
    requests::RequestsHandle requests, osc::CountsHandle counts, deltas::EmitEvent emit,
    std::shared_ptr<const common::Clock> clock = common::system_clock());

// The same on other ports (tests); a failure records `local_port`.
std::shared_ptr<query::LiveQuery> set_up_live_link_on(
    asio::any_io_executor executor, std::uint16_t local_port, std::uint16_t remote_port,
    const StatusHandle& status, deltas::MirrorHandle mirror, requests::RequestsHandle requests,
    osc::CountsHandle counts, deltas::EmitEvent emit,
    std::shared_ptr<const common::Clock> clock = common::system_clock());

}  // namespace osc
