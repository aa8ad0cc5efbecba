#include "osc/link/receive_loop.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bulk/inbound.hpp"
#include "common/diag.hpp"
#include "osc/link/subscriptions.hpp"

namespace osc {

asio::awaitable<void> receive_loop(socket::SocketHandle socket, deltas::MirrorHandle mirror,
                                   requests::RequestsHandle requests, bulk::CountsHandle counts,
                                   std::chrono::nanoseconds error_pause) {
  co_await send_subscriptions(*socket);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto received = co_await socket->recv();
    if (!received.ok()) {
      common::diag_line("osc recv error: " + received.error());
      pause.expires_after(error_pause);
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    bulk::handle_inbound(received.value(), mirror, requests, counts);
  }
}

}  // namespace osc
