#include "osc/link/subscriptions.hpp"

namespace osc {

asio::awaitable<void> send_subscriptions(socket::OscSocket& socket) {
  for (std::string_view address : kSubscriptions) {
    (void)co_await socket.send(std::string(address), {});
  }
}

}  // namespace osc
