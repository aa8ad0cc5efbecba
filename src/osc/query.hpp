#pragma once

// The query engine: one read of Live, sent once however many tasks ask it at
// the same moment, awaited until its reply or its deadline.

#include <chrono>
#include <memory>

#include "common/clock.hpp"
#include "osc/querier.hpp"
#include "osc/requests.hpp"
#include "osc/socket.hpp"

namespace osc::query {

// How often a read of a busy address tries again.
inline constexpr std::chrono::milliseconds kBusyRetry{50};

class LiveQuery final : public Querier {
 public:
  LiveQuery(socket::SocketHandle socket, requests::RequestsHandle requests,
            std::shared_ptr<const common::Clock> clock = common::system_clock());

  // Timeout, Busy (a busy address stayed busy until the deadline) or
  // Failed("request table lock poisoned" / the socket's error).
  asio::awaitable<QueryResult> query(std::string address, Args args,
                                     std::chrono::nanoseconds timeout) override;

  const socket::SocketHandle& socket() const { return socket_; }

 private:
  socket::SocketHandle socket_;
  requests::RequestsHandle requests_;
  std::shared_ptr<const common::Clock> clock_;
};

}  // namespace osc::query
