#include "osc/socket.hpp"

#include <array>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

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

OscSocket::OscSocket(udp::socket socket, std::uint16_t remote_port)
    : socket_(std::move(socket)),
      remote_(kLoopback, remote_port),
      local_port_(socket_.local_endpoint().port()) {
  // Reads and sends are tried at once and fall back to waiting.
  socket_.non_blocking(true);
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
  if (ec) return common::err(ec.message());
  // An all-tracks read answers hundreds of replies at once; the default
  // buffer drops most of them. The kernel caps the size; a refusal is harmless.
  asio::error_code ignored;
  socket.set_option(udp::socket::receive_buffer_size(4 * 1024 * 1024), ignored);
  return std::make_shared<OscSocket>(std::move(socket), remote_port);
}

common::Status<std::string> OscSocket::send(std::string_view address, const Args& args) {
  if (!passes_read_only_guard(address)) {
    std::string text = refusal_text(address);
    common::programming_error(text);
    return common::err(std::move(text));
  }
  if (auto encoded = encode_into(address, args, send_buffer_); !encoded.ok()) return encoded;
  // A datagram to loopback is normally taken at once.
  asio::error_code error;
  socket_.send_to(asio::buffer(send_buffer_), remote_, 0, error);
  if (error == asio::error::would_block) {
    send_when_writable(send_buffer_);
    return common::ok_unit;
  }
  if (error) return common::err(error.message());
  return common::ok_unit;
}

void OscSocket::send_when_writable(std::vector<std::uint8_t> packet) {
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(packet));
  socket_.async_send_to(asio::buffer(*owned), remote_,
                        [owned](asio::error_code error, std::size_t) {
                          if (error && error != asio::error::operation_aborted)
                            common::diag_line("osc send failed: " + error.message());
                        });
}

asio::awaitable<common::Result<Message, RecvError>> OscSocket::recv() {
  for (;;) {
    // A backlog is read in a plain loop, never by resuming from inside the
    // read that found the datagram, so the stack stays flat however many
    // wait; every kBurst datagrams the loop lets other work run.
    if (++read_without_wait_ > kBurst) {
      read_without_wait_ = 0;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    udp::endpoint sender;
    asio::error_code ec;
    std::size_t size = socket_.receive_from(asio::buffer(buffer_), sender, 0, ec);
    if (ec == asio::error::would_block) {
      read_without_wait_ = 0;
      auto [waited] = co_await socket_.async_wait(
          udp::socket::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
      if (waited) co_return common::err(RecvError{RecvError::Kind::Socket, waited.message()});
      continue;
    }
    if (ec == asio::error::message_size) ec = {};  // longer than we read: decode what we have
    if (ec) co_return common::err(RecvError{RecvError::Kind::Socket, ec.message()});
    // Only the connector may speak to Kelvara: anything else is dropped unread.
    if (sender != remote_) continue;
    datagrams_read_.fetch_add(1, std::memory_order_relaxed);
    auto decoded = decode(buffer_.data(), size);
    if (!decoded.ok()) co_return common::err(RecvError{RecvError::Kind::Packet, decoded.error()});
    co_return std::move(decoded.value());
  }
}

}  // namespace osc::socket
