#pragma once

// The session's item in the secret store, served by one thread of its own.
// A store may take seconds to answer, or never answer (see
// credentials_linux.hpp), so no runtime worker and no lock that other tasks
// need ever waits on it: callers suspend until the keychain thread answers.
//
// One read is in flight at a time and every reader that comes meanwhile
// shares its answer. A read that failed for want of an answer is remembered
// for a short while and answered again at once, so that the completions,
// turn events and status checks behind it do not each wait the store's bound
// again.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "proxy/credentials.hpp"

namespace proxy {

using ItemRead = common::Result<std::optional<std::string>, CredentialsError>;
using ItemChange = common::Status<CredentialsError>;

// How long a read that the store left unanswered is answered from memory.
inline constexpr std::chrono::seconds kUnansweredMemory{30};

class Keychain {
 public:
  Keychain(std::unique_ptr<Credentials> store, std::string account,
           std::shared_ptr<const common::Clock> clock,
           std::chrono::milliseconds unanswered_memory = kUnansweredMemory);
  // Closes the store, so that the operation in flight ends, and waits for it.
  ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The item's text, none when there is none.
  asio::awaitable<ItemRead> read();
  // Creates or replaces the item; removes it. Each waits its turn behind the
  // operation in flight. A success forgets a remembered failure.
  asio::awaitable<ItemChange> write(std::string value);
  asio::awaitable<ItemChange> clear();

  // The process is quitting: see Credentials::close. Any thread.
  void close() { store_->close(); }

 private:
  using Reader = std::function<void(const ItemRead&)>;

  // Joins the read in flight or starts one; `answer` runs on the keychain
  // thread or, when a failure is remembered, at once.
  void join_read(Reader answer);
  void finish_read(const ItemRead& outcome);
  void forget_failure();

  const std::unique_ptr<Credentials> store_;
  const std::string account_;
  const std::shared_ptr<const common::Clock> clock_;
  const std::chrono::milliseconds unanswered_memory_;

  std::mutex mutex_;
  // All three guarded by mutex_: whether a read is in flight, the readers
  // waiting for it, and the unanswered read remembered with its end.
  bool reading_ = false;
  std::vector<Reader> readers_;
  std::optional<CredentialsError> remembered_;
  common::SteadyTime remembered_until_{};

  // The keychain thread. Last, so that it stops before the rest goes.
  asio::thread_pool thread_{1};
};

}  // namespace proxy
