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
//
// At quit the keychain thread may be inside a call to the store that never
// returns (a prompt that never ends), and such a thread cannot be joined. So
// it owns, with the keychain, everything it touches: the store and the
// keychain's state. close() answers every caller still waiting while the
// runtime runs; an answer the thread finds after that is dropped, and the
// exit does not wait for the thread.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
  // Closes (see close()) and lets the keychain thread go: it ends once the
  // store lets it, on its own.
  ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The item's text, none when there is none.
  asio::awaitable<ItemRead> read();
  // Creates or replaces the item; removes it. Each waits its turn behind the
  // operation in flight. A success forgets a remembered failure.
  asio::awaitable<ItemChange> write(std::string value);
  asio::awaitable<ItemChange> clear();

  // The process is quitting: the store is closed (Credentials::close), and
  // every operation still waiting is answered now with the store's usual
  // error ("Unlock your keychain ...", "The session could not be saved ...",
  // "... could not be removed ..."), every later one at once. Once it has
  // returned the keychain thread hands nothing to any caller. Any thread;
  // idempotent.
  void close();

  // The state the keychain thread shares; in the implementation.
  struct Shared;

 private:
  // Waits for one change of the item on the keychain thread.
  using ChangeFn = std::function<ItemChange(Credentials&, const std::string&)>;
  asio::awaitable<ItemChange> change(ChangeFn work, const char* closed_text);
  void forget_failure();

  const std::shared_ptr<Shared> shared_;
};

}  // namespace proxy
