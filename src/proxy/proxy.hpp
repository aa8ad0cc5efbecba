#pragma once

// The client of the maker's service, as start-up and the commands see it.
// For now a stand-in that holds its folder and delivers nothing; the service
// client proper replaces this file with the same entry points.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace proxy {

// The error record of the service, account, report and turn commands.
struct ProxyError {
  std::string code;
  std::string message;
};

class Proxy {
 public:
  // Never fails on file problems: a missing or unusable file gives an empty queue.
  static std::shared_ptr<Proxy> create(std::filesystem::path config_folder);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit Proxy(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// How long the delivery task rests between rounds.
inline constexpr std::chrono::seconds kFlushInterval{30};

// The delivery task: every 30 s, deliver what is queued. Runs until the
// process ends; nothing waits for it.
asio::awaitable<void> flush_task(std::shared_ptr<Proxy> proxy);

}  // namespace proxy
