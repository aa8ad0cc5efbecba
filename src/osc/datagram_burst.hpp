#pragma once

// Reading every datagram that waits on a UDP socket in one system call, into
// buffers kept for the socket's life.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "common/result.hpp"

namespace osc::socket {

class DatagramBurst {
 public:
  // At most this many datagrams per read; each is cut at `datagram_size`
  // bytes, as a single read of that size would cut it.
  static constexpr std::size_t kCapacity = 32;

  explicit DatagramBurst(std::size_t datagram_size);

  // Reads the datagrams waiting on the non-blocking socket `fd`, without
  // waiting: how many (0 when none waits), or the system's error.
  common::Result<std::size_t, std::error_code> read(int fd);

  // The bytes of datagram `i` of the last read.
  std::span<const std::uint8_t> bytes(std::size_t i) const;
  // Whether datagram `i` of the last read came from `sender`.
  bool came_from(std::size_t i, const sockaddr_in& sender) const;

 private:
  std::size_t datagram_size_;
  std::unique_ptr<std::uint8_t[]> storage_;
  std::array<mmsghdr, kCapacity> headers_{};
  std::array<iovec, kCapacity> pieces_{};
  std::array<sockaddr_in, kCapacity> senders_{};
};

}  // namespace osc::socket
