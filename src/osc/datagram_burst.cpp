/*
 * Receives datagrams in batches into fixed slots of one block, whose headers are wired once and
 * partly reset before each read. Lookups by index are meaningful only below the count the last
 * read returned, and their views show new data once another read reuses the slots.
 */
#include "osc/datagram_burst.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace osc::socket {

DatagramBurst::DatagramBurst(std::size_t datagram_size)
    : datagram_size_(datagram_size),
      storage_(std::make_unique<std::uint8_t[]>(datagram_size * kCapacity)) {
  // The headers point into this object's own pieces_, so it must stay at its address. With
  // 1024-byte slots, slot 2 starts at byte 2048.
  for (std::size_t i = 0; i < kCapacity; ++i) {
    pieces_[i] = {storage_.get() + i * datagram_size_, datagram_size_};
    headers_[i].msg_hdr.msg_iov = &pieces_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
}

common::Result<std::size_t, std::error_code> DatagramBurst::read(int fd) {
  for (std::size_t i = 0; i < kCapacity; ++i) {
    // The kernel shortens the name length to what it wrote; a read restores it.
    headers_[i].msg_hdr.msg_name = &senders_[i];
    headers_[i].msg_hdr.msg_namelen = sizeof senders_[i];
    headers_[i].msg_len = 0;
  }
  for (;;) {
    // With 40 waiting, one call takes 32 and leaves 8 queued for the next.
    const int count = ::recvmmsg(fd, headers_.data(), kCapacity, MSG_DONTWAIT, nullptr);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return common::err(std::error_code(errno, std::system_category()));
  }
}

std::span<const std::uint8_t> DatagramBurst::bytes(std::size_t i) const {
  // A longer datagram was cut; the length never says more than was kept.
  return {storage_.get() + i * datagram_size_,
          std::min<std::size_t>(headers_[i].msg_len, datagram_size_)};
}

bool DatagramBurst::came_from(std::size_t i, const sockaddr_in& sender) const {
  const sockaddr_in& from = senders_[i];
  // Fields are compared singly so that the structure's padding cannot matter.
  return headers_[i].msg_hdr.msg_namelen == sizeof from && from.sin_family == sender.sin_family &&
         from.sin_port == sender.sin_port && from.sin_addr.s_addr == sender.sin_addr.s_addr;
}

}  // namespace osc::socket
