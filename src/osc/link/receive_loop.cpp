#include "osc/link/receive_loop.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/diag.hpp"
#include "osc/link/inbound.hpp"
#include "osc/link/subscriptions.hpp"

namespace osc {

asio::awaitable<void> receive_loop(socket::SocketHandle socket, deltas::MirrorHandle mirror,
                                   requests::RequestsHandle requests, osc::CountsHandle counts,
                                   std::chrono::nanoseconds error_pause) {
  send_subscriptions(*socket);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // The loop's own counts, written only here on the link thread.
  common::ThinnedLine bad_packets({kLinkLinesLoggedFirst, "bad datagrams"});
  StrayReplies stray_replies;
  for (;;) {
    auto received = co_await socket->recv();
    if (!received.ok()) {
      const socket::RecvError& error = received.error();
      if (error.kind == socket::RecvError::Kind::Packet) {
        // A bad datagram costs only itself; a stream of them logs sparsely.
        if (auto count = bad_packets.count()) {
          common::diag_line("osc recv error: " + error.text + *count);
        }
        continue;
      }
      common::diag_line("osc recv error: " + error.text);
      pause.expires_after(error_pause);
      auto [stopped] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (stopped) co_return;  // the link is stopping
    }
    osc::handle_inbound(*received.value(), mirror, requests, counts, stray_replies);
  }
}

}  // namespace osc
