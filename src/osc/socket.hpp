#pragma once

// The one UDP socket to the connector on 127.0.0.1. Every message Kelvara
// sends leaves through `send`, which is also where the read-only promise is
// kept: an address that is neither a read nor a listener subscription is
// refused before anything is encoded.

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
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

// OSC 1.0 codec. Errors are texts of the codec; a bundle answers
// kBundleRefused. encode_into reuses the packet's storage.
common::Result<std::vector<std::uint8_t>, std::string> encode(const Message& message);
common::Status<std::string> encode_into(std::string_view address, const Args& args,
                                        std::vector<std::uint8_t>& packet);
common::Result<Message, std::string> decode(const std::uint8_t* data, std::size_t size);
// The same into `message`, whose storage is reused (a caller decoding many
// datagrams keeps one). After an error its contents are unspecified.
common::Status<std::string> decode_into(const std::uint8_t* data, std::size_t size,
                                        Message& message);

// Why recv gave no message: the socket failed, or one datagram was not a
// message Kelvara reads (the socket is fine and the next one may be).
struct RecvError {
  enum class Kind { Socket, Packet };
  Kind kind = Kind::Socket;
  std::string text;
};

class OscSocket {
 public:
  // Binds 127.0.0.1:11001 and talks to 127.0.0.1:11000. The executor is the
  // link thread's (Runtime::link_executor): the socket is used only there.
  static common::Result<std::shared_ptr<OscSocket>, std::string> bind(
      asio::any_io_executor executor);
  // Binds 127.0.0.1:<local_port> (0 lets the system pick; tests do) without
  // address reuse, so a second instance fails on a taken port. The error is
  // the operating system's text.
  static common::Result<std::shared_ptr<OscSocket>, std::string> bind_to(
      asio::any_io_executor executor, std::uint16_t local_port, std::uint16_t remote_port);

  // One datagram to 127.0.0.1:<remote port>, sent at once. A refused address
  // writes one line to stderr and answers an error; nothing is sent. When the
  // send buffer is full the datagram waits in the socket's own queue and a
  // later failure is logged, not answered.
  common::Status<std::string> send(std::string_view address, const Args& args);

  // The next message from the connector. Datagrams from any other sender are
  // dropped unread. Only the receive loop calls this, one call at a time.
  asio::awaitable<common::Result<Message, RecvError>> recv();

  // Datagrams read from the connector so far (benches divide by it).
  std::uint64_t datagrams_read() const { return datagrams_read_.load(std::memory_order_relaxed); }

  std::uint16_t local_port() const { return local_port_; }
  std::uint16_t remote_port() const { return remote_.port(); }

  OscSocket(asio::ip::udp::socket socket, std::uint16_t remote_port);

 private:
  // Datagrams read in a row before the receive loop lets other work run.
  static constexpr int kBurst = 64;

  void send_when_writable(std::vector<std::uint8_t> packet);

  // Every field belongs to the link thread: the socket lives on its
  // executor, and only tasks of that thread send or receive.
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint remote_;
  std::uint16_t local_port_;
  // The receive loop's alone: one buffer reused for every datagram.
  std::array<std::uint8_t, kMaxDatagram> buffer_{};
  int read_without_wait_ = 0;
  std::vector<std::uint8_t> send_buffer_;
  // Written by the link thread, read by anyone.
  std::atomic<std::uint64_t> datagrams_read_{0};
};

using SocketHandle = std::shared_ptr<OscSocket>;

}  // namespace osc::socket
