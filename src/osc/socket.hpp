#pragma once

// The one UDP socket to the connector on 127.0.0.1. Every message Kelvara
// sends leaves through `send`, which is also where the read-only promise is
// kept: an address that is neither a read nor a listener subscription is
// refused before anything is encoded.

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "osc/value.hpp"

namespace osc::socket {

inline constexpr std::uint16_t kLocalPort = 11001;
inline constexpr std::uint16_t kRemotePort = 11000;
// Only this many bytes of a datagram are read.
inline constexpr std::size_t kMaxDatagram = 9216;
inline constexpr std::string_view kBundleRefused = "bundles are not used by the Remote Script";

// True when the address contains "/get/" or "/start_listen/".
bool passes_read_only_guard(std::string_view address);

// OSC 1.0 codec (liblo). Errors are texts of the codec; a bundle answers
// kBundleRefused.
common::Result<std::vector<std::uint8_t>, std::string> encode(const Message& message);
common::Result<Message, std::string> decode(const std::uint8_t* data, std::size_t size);

// Why recv gave no message: the socket failed, or one datagram was not a
// message Kelvara reads (the socket is fine and the next one may be).
struct RecvError {
  enum class Kind { Socket, Packet };
  Kind kind = Kind::Socket;
  std::string text;
};

class OscSocket {
 public:
  // Binds 127.0.0.1:11001 and talks to 127.0.0.1:11000.
  static common::Result<std::shared_ptr<OscSocket>, std::string> bind(
      asio::any_io_executor executor);
  // Binds 127.0.0.1:<local_port> (0 lets the system pick; tests do) without
  // address reuse, so a second instance fails on a taken port. The error is
  // the operating system's text.
  static common::Result<std::shared_ptr<OscSocket>, std::string> bind_to(
      asio::any_io_executor executor, std::uint16_t local_port, std::uint16_t remote_port);

  // One datagram to 127.0.0.1:<remote port>. A refused address writes one
  // line to stderr and answers an error; nothing is sent.
  asio::awaitable<common::Status<std::string>> send(std::string address, Args args);

  // The next message from the connector. Datagrams from any other sender are
  // dropped unread. Only the receive loop calls this, one call at a time, on
  // `strand()`: it reads the socket directly while sends may be under way.
  asio::awaitable<common::Result<Message, RecvError>> recv();

  // The executor every operation on the socket runs on.
  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

  std::uint16_t local_port() const { return local_port_; }
  std::uint16_t remote_port() const { return remote_.port(); }

  OscSocket(asio::any_io_executor executor, asio::ip::udp::socket socket,
            std::uint16_t remote_port);

 private:
  // Starts a socket operation on the strand; it completes with
  // void(error_code, size_t) on the handler's own executor.
  template <class Start, class Token>
  auto on_strand(Start start, Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
        [this](auto handler, Start start) {
          asio::dispatch(strand_,
                         [start = std::move(start), handler = std::move(handler)]() mutable {
                           start(std::move(handler));
                         });
        },
        token, std::move(start));
  }

  template <class Handler>
  void complete_in_place(Handler handler, asio::error_code error, std::size_t bytes) {
    auto executor = asio::get_associated_executor(handler, strand_);
    asio::dispatch(executor, [handler = std::move(handler), error, bytes]() mutable {
      std::move(handler)(error, bytes);
    });
  }

  // Datagrams read in a row before the receive loop lets other work run.
  static constexpr int kBurst = 64;

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::udp::socket socket_;
  // The receive loop's alone: one buffer reused for every datagram.
  std::array<std::uint8_t, kMaxDatagram> buffer_{};
  int read_without_wait_ = 0;
  asio::ip::udp::endpoint remote_;
  std::uint16_t local_port_;
};

using SocketHandle = std::shared_ptr<OscSocket>;

}  // namespace osc::socket
