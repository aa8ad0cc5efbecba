#include "osc/socket.hpp"

#include <sys/epoll.h>
#include <unistd.h>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "common/diag.hpp"

namespace osc::socket {
namespace {

using asio::ip::udp;

const asio::ip::address_v4 kLoopback = asio::ip::make_address_v4("127.0.0.1");

std::string refusal_text(std::string_view address) {
  return "refusing to send " + std::string(address) +
         ": this app is read-only and must never send a /set/, /add/, or /remove/ address -- "
         "only /get/ and /start_listen/ are allowed.";
}

}  // namespace

bool passes_read_only_guard(std::string_view address) {
  return address.find("/get/") != std::string_view::npos ||
         address.find("/start_listen/") != std::string_view::npos;
}

OscSocket::OscSocket(asio::any_io_executor executor, int fd, int poll_set, std::uint16_t local_port,
                     std::uint16_t remote_port)
    : fd_(fd),
      readiness_(executor, poll_set),
      remote_(kLoopback, remote_port),
      local_port_(local_port),
      gather_timer_(executor),
      send_retry_timer_(executor) {
  std::memcpy(&remote_address_, remote_.data(), sizeof remote_address_);
}

OscSocket::~OscSocket() {
  ::close(fd_);
}

common::Result<std::shared_ptr<OscSocket>, std::string> OscSocket::bind(
    asio::any_io_executor executor) {
  return bind_to(std::move(executor), kLocalPort, kRemotePort);
}

common::Result<std::shared_ptr<OscSocket>, std::string> OscSocket::bind_to(
    asio::any_io_executor executor, std::uint16_t local_port, std::uint16_t remote_port) {
  // No address reuse: a second Kelvara must fail here.
  udp::socket socket(executor);
  asio::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(kLoopback, local_port), ec);
  if (!ec) socket.non_blocking(true, ec);  // reads and sends are tried at once
  if (ec) return common::err(ec.message());
  // An all-tracks read answers hundreds of replies at once; the default
  // buffer drops most of them. The kernel caps the size; a refusal is harmless.
  asio::error_code ignored;
  socket.set_option(udp::socket::receive_buffer_size(4 * 1024 * 1024), ignored);
  const std::uint16_t bound_port = socket.local_endpoint().port();
  const int fd = socket.release(ec);
  if (ec) return common::err(ec.message());
  // The socket's own poll set, holding it disarmed until the first wait.
  const int poll_set = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event disarmed{};
  disarmed.events = EPOLLONESHOT;
  disarmed.data.fd = fd;
  if (poll_set < 0 || ::epoll_ctl(poll_set, EPOLL_CTL_ADD, fd, &disarmed) != 0) {
    const std::string error = std::error_code(errno, std::system_category()).message();
    if (poll_set >= 0) ::close(poll_set);
    ::close(fd);
    return common::err(error);
  }
  return std::make_shared<OscSocket>(std::move(executor), fd, poll_set, bound_port, remote_port);
}

common::Status<std::string> OscSocket::send(std::string_view address, const Args& args) {
  const Outgoing datagram{address, &args};
  auto failures = send_all(std::span(&datagram, 1));
  if (!failures.empty()) return common::err(std::move(failures.front().text));
  return common::ok_unit;
}

std::vector<SendFailure> OscSocket::send_all(std::span<const Outgoing> datagrams) {
  std::vector<SendFailure> failures;
  batch_.clear();
  batch_indices_.clear();
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    if (!passes_read_only_guard(datagrams[i].address)) {
      std::string text = refusal_text(datagrams[i].address);
      common::programming_error(text);
      failures.push_back({i, std::move(text)});
      continue;
    }
    if (auto encoded = encode_into(datagrams[i].address, *datagrams[i].args, send_buffer_);
        !encoded.ok()) {
      failures.push_back({i, encoded.error()});
      continue;
    }
    batch_.add(send_buffer_);
    batch_indices_.push_back(i);
  }
  std::size_t next = 0;
  while (next < batch_.size() && refused_sends_.empty()) {
    const DatagramBatch::Sent sent = batch_.send(fd_, remote_address_, next);
    next += sent.count;
    if (!sent.error) break;
    if (sent.error == std::errc::operation_would_block ||
        sent.error == std::errc::resource_unavailable_try_again)
      break;  // the rest wait below
    failures.push_back({batch_indices_[next], sent.error.message()});
    ++next;
  }
  // Datagrams leave in the order they were sent: none passes one waiting.
  for (; next < batch_.size(); ++next) {
    const auto bytes = batch_.bytes(next);
    send_when_writable({bytes.begin(), bytes.end()});
  }
  return failures;
}

void OscSocket::send_when_writable(std::vector<std::uint8_t> packet) {
  refused_sends_.push_back(std::move(packet));
  if (refused_sends_.size() == 1) retry_refused_sends();
}

void OscSocket::retry_refused_sends() {
  send_retry_timer_.expires_after(kSendRetry);
  send_retry_timer_.async_wait([this](asio::error_code error) {
    if (error) return;  // the socket is closing
    while (!refused_sends_.empty()) {
      const std::vector<std::uint8_t>& packet = refused_sends_.front();
      if (::sendto(fd_, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL, remote_.data(),
                   remote_.size()) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return retry_refused_sends();
        common::diag_line("osc send failed: " +
                          std::error_code(errno, std::system_category()).message());
      }
      refused_sends_.pop_front();
    }
  });
}

asio::awaitable<asio::error_code> OscSocket::wait_readable() {
  epoll_event armed{};
  armed.events = EPOLLIN | EPOLLONESHOT;
  armed.data.fd = fd_;
  if (::epoll_ctl(readiness_.native_handle(), EPOLL_CTL_MOD, fd_, &armed) != 0)
    co_return asio::error_code(errno, asio::system_category());
  auto [waited] = co_await readiness_.async_wait(asio::posix::stream_descriptor::wait_read,
                                                 asio::experimental::as_tuple(asio::use_awaitable));
  if (waited) co_return waited;
  // Takes the event, which leaves the socket disarmed until the next wait.
  epoll_event taken{};
  ::epoll_wait(readiness_.native_handle(), &taken, 1, 0);
  co_return asio::error_code{};
}

asio::awaitable<asio::error_code> OscSocket::wait_for_datagrams() {
  const auto pause_ends = last_datagram_at_ + kGatherPause;
  if (std::chrono::steady_clock::now() < pause_ends) {
    gather_timer_.expires_at(pause_ends);
    auto [paused] =
        co_await gather_timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return paused;
  }
  co_return co_await wait_readable();
}

asio::awaitable<common::Result<const Message*, RecvError>> OscSocket::recv() {
  for (;;) {
    // A backlog is read in a plain loop, never by resuming from inside the
    // read that found the datagram, so the stack stays flat however many
    // wait; every kBurst datagrams the loop lets other work run.
    if (++read_without_wait_ > kBurst) {
      read_without_wait_ = 0;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    if (burst_next_ == burst_size_) {
      auto read = burst_.read(fd_);
      if (!read.ok())
        co_return common::err(RecvError{RecvError::Kind::Socket, read.error().message()});
      burst_next_ = 0;
      burst_size_ = read.value();
      if (burst_size_ == 0) {
        read_without_wait_ = 0;
        const asio::error_code waited = co_await wait_for_datagrams();
        if (waited) co_return common::err(RecvError{RecvError::Kind::Socket, waited.message()});
        continue;
      }
      last_datagram_at_ = std::chrono::steady_clock::now();
    }
    const std::size_t at = burst_next_++;
    // Only the connector may speak to Kelvara: anything else is dropped unread.
    if (!burst_.came_from(at, remote_address_)) continue;
    datagrams_read_.fetch_add(1, std::memory_order_relaxed);
    // A datagram longer than kMaxDatagram was cut: what was kept is decoded.
    const auto bytes = burst_.bytes(at);
    auto decoded = decode_into(bytes.data(), bytes.size(), message_);
    if (!decoded.ok()) co_return common::err(RecvError{RecvError::Kind::Packet, decoded.error()});
    co_return &message_;
  }
}

}  // namespace osc::socket
