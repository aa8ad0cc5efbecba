#pragma once

// Sending many datagrams to one peer in as few system calls as the kernel
// takes them in, from storage kept for the socket's life.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace osc::socket {

class DatagramBatch {
 public:
  void clear();
  // Copies `datagram` in as the batch's next one.
  void add(std::span<const std::uint8_t> datagram);

  std::size_t size() const { return ends_.size(); }
  std::span<const std::uint8_t> bytes(std::size_t i) const;

  // How many datagrams left, counted from `first`, before one failed, and
  // that one's error; none when every one left.
  struct Sent {
    std::size_t count = 0;
    std::error_code error;
  };
  // Sends datagrams `first` onwards to `to` on the non-blocking socket `fd`,
  // in order, without waiting.
  Sent send(int fd, const sockaddr_in& to, std::size_t first);

 private:
  std::vector<std::uint8_t> bytes_;
  // Where each datagram ends in bytes_.
  std::vector<std::size_t> ends_;
  std::vector<mmsghdr> headers_;
  std::vector<iovec> pieces_;
};

}  // namespace osc::socket
