/*
 * Sends each subscription address as a message without arguments.
 */
#include "osc/link/subscriptions.hpp"

namespace osc {

void send_subscriptions(socket::OscSocket& socket) {
  // One failed result doesn't stop the rest.
  for (std::string_view address : kSubscriptions) (void)socket.send(address, {});
}

}  // namespace osc
