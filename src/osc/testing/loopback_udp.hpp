#pragma once

// Plain blocking UDP sockets on 127.0.0.1 for test peers and benches, which
// stand in for the other end of a link and need no executor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace osc::testing {

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A UDP socket bound to a port of the system's choosing on 127.0.0.1; -1
// when the socket or the bind failed.
inline int bind_loopback_udp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = loopback_address(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::uint16_t udp_port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A loopback UDP port that was free a moment ago.
inline std::uint16_t free_udp_port() {
  const int fd = bind_loopback_udp();
  const std::uint16_t port = udp_port_of(fd);
  ::close(fd);
  return port;
}

}  // namespace osc::testing
