#pragma once

// A service on 127.0.0.1 that takes every request, reads it and never
// answers: what holds a call waiting for as long as its time-out allows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Lives as long as the bench's process: its threads are detached and read on
// until the process ends.
class SilentService {
 public:
  SilentService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("silent service");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { accept_all(); }).detach();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t bytes_read() const { return bytes_read_.load(); }

 private:
  void accept_all() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::thread([this, connection] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
          const ssize_t got = ::read(connection, buffer.data(), buffer.size());
          if (got <= 0) break;
          bytes_read_ += static_cast<std::size_t>(got);
        }
        ::close(connection);
      }).detach();
    }
  }

  int listener_ = -1;                       // written before the accepting thread starts
  unsigned short port_ = 0;                 // likewise
  std::atomic<std::size_t> bytes_read_{0};  // added to by every reading thread
};

}  // namespace bench
