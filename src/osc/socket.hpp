#pragma once

// The one UDP socket to the connector on 127.0.0.1. Every message Kelvara
// sends leaves through `send`, which is also where the read-only promise is
// kept: an address that is neither a read nor a listener subscription is
// refused before anything is encoded.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "osc/datagram_batch.hpp"
#include "osc/datagram_burst.hpp"
#include "osc/value.hpp"

namespace osc::socket {

inline constexpr std::uint16_t kLocalPort = 11001;
inline constexpr std::uint16_t kRemotePort = 11000;
// Only this many bytes of a datagram are read.
inline constexpr std::size_t kMaxDatagram = 9216;
// While replies stream in, the receive loop sleeps at least this long
// between reads of the socket and then takes all that came meanwhile, rather
// than waking for each reply; the first datagram after a quiet spell is
// read at once.
inline constexpr std::chrono::microseconds kGatherPause{1000};
// How soon a datagram the full send buffer refused is tried again.
inline constexpr std::chrono::microseconds kSendRetry{1000};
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

// One datagram for send_all: its address and arguments, both the caller's.
struct Outgoing {
  std::string_view address;
  const Args* args = nullptr;
};

// A datagram send_all did not send: its index among the ones given, and why.
struct SendFailure {
  std::size_t index = 0;
  std::string text;
};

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
  // The same for each datagram, in order, leaving in as few system calls as
  // the kernel takes them in: what was not sent, each with what `send` would
  // have answered for it. The rest were sent, or wait as with `send`.
  std::vector<SendFailure> send_all(std::span<const Outgoing> datagrams);

  // The next message from the connector, decoded into storage the socket
  // reuses: valid until the next call. Datagrams from any other sender are
  // dropped unread. Only the receive loop calls this, one call at a time.
  asio::awaitable<common::Result<const Message*, RecvError>> recv();

  // Datagrams read from the connector so far (benches divide by it).
  std::uint64_t datagrams_read() const { return datagrams_read_.load(std::memory_order_relaxed); }

  std::uint16_t local_port() const { return local_port_; }
  std::uint16_t remote_port() const { return remote_.port(); }

  // Takes over `fd`, a bound, non-blocking UDP socket, and `poll_set`, an
  // epoll set holding it with EPOLLONESHOT.
  OscSocket(asio::any_io_executor executor, int fd, int poll_set, std::uint16_t local_port,
            std::uint16_t remote_port);
  ~OscSocket();
  OscSocket(const OscSocket&) = delete;
  OscSocket& operator=(const OscSocket&) = delete;

 private:
  // Datagrams handed out in a row before the receive loop lets other work run.
  static constexpr int kBurst = 64;

  // Sends what the full send buffer refused, in order, as room appears.
  void send_when_writable(std::vector<std::uint8_t> packet);
  void retry_refused_sends();
  // Waits until the socket may hold datagrams again: at once when it has
  // been quiet for kGatherPause, else at the end of the pause.
  asio::awaitable<asio::error_code> wait_for_datagrams();
  asio::awaitable<asio::error_code> wait_readable();

  // Every field belongs to the link thread: the socket lives on its
  // executor, and only tasks of that thread send or receive.
  //
  // The socket is not watched by the executor's own poller, which would wake
  // the link thread for every datagram that arrives, even while the receive
  // loop gathers them: it sits alone in a poll set of its own (`readiness_`)
  // that is armed for one wake-up only when the loop waits.
  int fd_;
  asio::posix::stream_descriptor readiness_;
  asio::ip::udp::endpoint remote_;
  std::uint16_t local_port_;
  sockaddr_in remote_address_{};
  // The receive loop's alone: the datagrams of the last read, the next one
  // to hand out, and the message every datagram is decoded into.
  DatagramBurst burst_{kMaxDatagram};
  std::size_t burst_size_ = 0;
  std::size_t burst_next_ = 0;
  Message message_;
  int read_without_wait_ = 0;
  std::chrono::steady_clock::time_point last_datagram_at_{};
  asio::steady_timer gather_timer_;
  std::vector<std::uint8_t> send_buffer_;
  // send_all's datagrams, and which of the ones given each was.
  DatagramBatch batch_;
  std::vector<std::size_t> batch_indices_;
  // Datagrams the full send buffer refused, oldest first.
  std::deque<std::vector<std::uint8_t>> refused_sends_;
  asio::steady_timer send_retry_timer_;
  // Written by the link thread, read by anyone.
  std::atomic<std::uint64_t> datagrams_read_{0};
};

using SocketHandle = std::shared_ptr<OscSocket>;

}  // namespace osc::socket
