/*
 * Opens the OSC socket, builds the query engine on it and starts three supervised tasks:
 * receiving, forwarding deltas and polling. The tasks work on the same mirror, request table and
 * counts through shared handles, and the engine shares the socket and the request table with them.
 * Binding comes first, so a failed bind starts no task.
 */
#include "osc/link/live_link.hpp"

#include "common/diag.hpp"
#include "common/supervise.hpp"
#include "osc/link/poller.hpp"
#include "osc/link/receive_loop.hpp"

namespace osc {

void start_live_link(asio::any_io_executor executor, socket::SocketHandle socket,
                     deltas::MirrorHandle mirror, requests::RequestsHandle requests,
                     osc::CountsHandle counts, deltas::EmitEvent emit,
                     std::shared_ptr<const common::Clock> clock, StatusHandle status) {
  // Holds its own copy of the status handle, because the tasks can fail long after this function
  // has returned.
  auto mark = [status](const std::string& failure) { record_task_failure(status, failure); };
  // The lambdas capture by copy for the same reason: the handles must outlive this call.
  common::supervise(
      executor, "receive loop", [=] { return receive_loop(socket, mirror, requests, counts); },
      mark);
  common::supervise(
      executor, "deltas forwarder",
      [=] { return deltas::run_deltas_forwarder(mirror, emit, clock); }, mark);
  common::supervise(
      executor, "poller task", [=] { return pollers::run_poller(socket, requests, counts, clock); },
      mark);
}

std::shared_ptr<query::LiveQuery> set_up_live_link(asio::any_io_executor executor,
                                                   const StatusHandle& status,
                                                   deltas::MirrorHandle mirror,
                                                   requests::RequestsHandle requests,
                                                   osc::CountsHandle counts, deltas::EmitEvent emit,
                                                   std::shared_ptr<const common::Clock> clock) {
  return set_up_live_link_on(std::move(executor), socket::kLocalPort, socket::kRemotePort, status,
                             std::move(mirror), std::move(requests), std::move(counts),
                             std::move(emit), std::move(clock));
}

std::shared_ptr<query::LiveQuery> set_up_live_link_on(
    asio::any_io_executor executor, std::uint16_t local_port, std::uint16_t remote_port,
    const StatusHandle& status, deltas::MirrorHandle mirror, requests::RequestsHandle requests,
    osc::CountsHandle counts, deltas::EmitEvent emit, std::shared_ptr<const common::Clock> clock) {
  // On failure the error goes to the diagnostics and into the status, and the caller gets a null
  // engine that it must check for.
  auto bound = socket::OscSocket::bind_to(executor, local_port, remote_port);
  if (!bound.ok()) {
    common::diag_line("failed to bind OSC socket: " + bound.error());
    record_bind_failure(status, local_port, bound.error());
    return nullptr;
  }
  // Built before the call below, which moves the executor, the requests and the clock away.
  auto engine = std::make_shared<query::LiveQuery>(executor, bound.value(), requests, clock);
  start_live_link(std::move(executor), bound.value(), std::move(mirror), std::move(requests),
                  std::move(counts), std::move(emit), std::move(clock), status);
  return engine;
}

}  // namespace osc
