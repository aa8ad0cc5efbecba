#pragma once

// A scripted stand-in for the connector in tests: a UDP peer on 127.0.0.1
// with its own thread. It records every message it receives and answers
// through a responder, which can drop, delay, duplicate, malform or oversize
// a reply, or send it from a foreign port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "osc/socket.hpp"
#include "osc/testing/loopback_udp.hpp"
#include "osc/value.hpp"

namespace osc::testing {

struct Reply {
  std::vector<std::uint8_t> bytes;  // the datagram as sent
  std::chrono::milliseconds delay{0};
  bool from_foreign_port = false;

  static Reply of(Message message) {
    auto encoded = socket::encode(message);
    if (!encoded.ok()) throw std::runtime_error("fake connector cannot encode reply");
    return Reply{std::move(encoded.value())};
  }
  static Reply raw(std::vector<std::uint8_t> bytes) { return Reply{std::move(bytes)}; }
  Reply&& after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
  Reply&& foreign() && {
    from_foreign_port = true;
    return std::move(*this);
  }
};

using Responder = std::function<std::vector<Reply>(const Message&)>;

class FakeConnector {
 public:
  explicit FakeConnector(Responder responder = {}) : responder_(std::move(responder)) {
    fd_ = open_bound();
    foreign_fd_ = open_bound();
    port_ = udp_port_of(fd_);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeConnector() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(foreign_fd_);
  }
  FakeConnector(const FakeConnector&) = delete;
  FakeConnector& operator=(const FakeConnector&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t foreign_port() const { return udp_port_of(foreign_fd_); }
  // Where replies go: Kelvara's socket.
  void set_peer(std::uint16_t kelvara_port) { peer_port_ = kelvara_port; }
  void set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  // Sends at once, from the connector's port unless the reply says otherwise.
  void push(const Reply& reply) { send(reply); }
  void push(Message message) { send(Reply::of(std::move(message))); }
  // The same datagram `count` times, as fast as the socket takes them.
  void flood(const Reply& reply, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) send(reply);
  }

  std::vector<Message> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t count(std::string_view address) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Message& m : received_) n += m.address == address;
    return n;
  }
  std::size_t total() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }
  // Waits until `n` messages on `address` have arrived; false after `limit`,
  // which is long: a busy machine can leave the sender unscheduled a while.
  bool wait_for_count(std::string_view address, std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const Message& m : received_) seen += m.address == address;
      return seen >= n;
    });
  }
  // Waits until `n` messages in all have arrived; false after `limit`.
  bool wait_for_total(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }

 private:
  using Clock = std::chrono::steady_clock;

  static int open_bound() {
    const int fd = bind_loopback_udp();
    if (fd < 0) throw std::runtime_error("fake connector cannot bind");
    int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
  }

  void send(const Reply& reply) {
    sockaddr_in to = loopback_address(peer_port_.load());
    ::sendto(reply.from_foreign_port ? foreign_fd_ : fd_, reply.bytes.data(), reply.bytes.size(), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  void run() {
    std::vector<std::uint8_t> buffer(65536);
    std::vector<std::pair<Clock::time_point, Reply>> later;
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      int ready = ::poll(&pfd, 1, 5);
      auto now = Clock::now();
      for (auto it = later.begin(); it != later.end();) {
        if (it->first <= now) {
          send(it->second);
          it = later.erase(it);
        } else {
          ++it;
        }
      }
      if (ready <= 0) continue;
      ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (size < 0) continue;
      auto decoded = socket::decode(buffer.data(), static_cast<std::size_t>(size));
      if (!decoded.ok()) continue;
      std::vector<Reply> replies;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(decoded.value());
        if (responder_) replies = responder_(decoded.value());
      }
      arrived_.notify_all();
      for (Reply& reply : replies) {
        if (reply.delay.count() == 0) {
          send(reply);
        } else {
          later.emplace_back(Clock::now() + reply.delay, std::move(reply));
        }
      }
    }
  }

  int fd_ = -1;
  int foreign_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> peer_port_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  Responder responder_;
  std::vector<Message> received_;
  std::thread thread_;
};

// The connector's usual answer: the request's key arguments echoed, then values.
inline Message answer(const Message& request, std::size_t key_args, Args values) {
  Message reply{request.address, {}};
  for (std::size_t i = 0; i < key_args && i < request.args.size(); ++i)
    reply.args.push_back(request.args[i]);
  for (Value& v : values) reply.args.push_back(std::move(v));
  return reply;
}

}  // namespace osc::testing
