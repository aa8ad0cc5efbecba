#include "osc/datagram_batch.hpp"

#include <cerrno>

namespace osc::socket {

void DatagramBatch::clear() {
  bytes_.clear();
  ends_.clear();
}

void DatagramBatch::add(std::span<const std::uint8_t> datagram) {
  bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
  ends_.push_back(bytes_.size());
}

std::span<const std::uint8_t> DatagramBatch::bytes(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return {bytes_.data() + begin, ends_[i] - begin};
}

DatagramBatch::Sent DatagramBatch::send(int fd, const sockaddr_in& to, std::size_t first) {
  const std::size_t count = size() - first;
  // The headers point into bytes_, which may have moved since the last send.
  headers_.resize(count);
  pieces_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto datagram = bytes(first + i);
    pieces_[i] = {const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
    headers_[i] = {};
    headers_[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
    headers_[i].msg_hdr.msg_namelen = sizeof to;
    headers_[i].msg_hdr.msg_iov = &pieces_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
  Sent sent;
  while (sent.count < count) {
    // The kernel takes at most a limited number per call and says how many
    // it took; an error on the first of a call is the one reported.
    const int taken =
        ::sendmmsg(fd, headers_.data() + sent.count, static_cast<unsigned>(count - sent.count),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
    if (taken > 0) {
      sent.count += static_cast<std::size_t>(taken);
      continue;
    }
    if (taken < 0 && errno == EINTR) continue;
    sent.error = std::error_code(taken < 0 ? errno : EIO, std::system_category());
    break;
  }
  return sent;
}

}  // namespace osc::socket
