#include "proxy/keychain.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace proxy {
namespace {

using namespace std::chrono_literals;

// What the test and a held store share: the store's calls wait at the gate
// until the test opens it, as a Secret Service prompt that never ends holds
// the keychain's thread; closing the store does not open it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;       // guarded by mutex
  int entered = 0;         // guarded by mutex; calls that reached the gate
  bool destroyed = false;  // guarded by mutex; the store has gone

  void pass() {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  template <class Predicate>
  bool wait_until(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return predicate(*this); });
  }
  void set(bool Gate::*flag) {
    std::lock_guard lock(mutex);
    this->*flag = true;
    changed.notify_all();
  }
};

class HeldCredentials final : public Credentials {
 public:
  explicit HeldCredentials(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~HeldCredentials() override { gate_->set(&Gate::destroyed); }
  common::Result<std::optional<std::string>, CredentialsError> read(const std::string&) override {
    gate_->pass();
    return std::optional<std::string>("late");
  }
  common::Status<CredentialsError> write(const std::string&, const std::string&) override {
    gate_->pass();
    return common::ok_unit;
  }
  common::Status<CredentialsError> clear(const std::string&) override {
    gate_->pass();
    return common::ok_unit;
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// A quit while the keychain's thread is stuck inside the store: every call
// waiting is answered at once with the store's usual error, so is every
// later one, the keychain goes without waiting for its thread, and what the
// thread finishes after the callers' runtime has gone reaches nobody (the
// sanitizer would see it touch the freed runtime).
TEST(Keychain, ClosingAnswersEveryWaitAndLetsAStuckThreadGo) {
  auto gate = std::make_shared<Gate>();
  auto keychain = std::make_unique<Keychain>(std::make_unique<HeldCredentials>(gate), "account",
                                             common::system_clock());
  auto io = std::make_unique<asio::io_context>();
  std::optional<ItemChange> written, cleared, written_later;
  std::optional<ItemRead> read, read_later;
  asio::co_spawn(
      *io, [&]() -> asio::awaitable<void> { written = co_await keychain->write("session"); },
      asio::detached);
  io->poll();
  ASSERT_TRUE(gate->wait_until([](Gate& g) { return g.entered == 1; }));
  // Queued behind the save the store holds.
  asio::co_spawn(
      *io, [&]() -> asio::awaitable<void> { read = co_await keychain->read(); }, asio::detached);
  asio::co_spawn(
      *io, [&]() -> asio::awaitable<void> { cleared = co_await keychain->clear(); },
      asio::detached);
  io->poll();
  EXPECT_FALSE(written || read || cleared);

  keychain->close();
  asio::co_spawn(
      *io,
      [&]() -> asio::awaitable<void> {
        written_later = co_await keychain->write("again");
        read_later = co_await keychain->read();
      },
      asio::detached);
  io->run_for(10s);
  ASSERT_TRUE(written && read && cleared && written_later && read_later);
  EXPECT_EQ(written->error().message, credentials_text::kWriteFailed);
  EXPECT_EQ(cleared->error().message, credentials_text::kClearFailed);
  EXPECT_EQ(read->error().message, credentials_text::kLocked);
  EXPECT_EQ(written_later->error().message, credentials_text::kWriteFailed);
  EXPECT_EQ(read_later->error().message, credentials_text::kLocked);
  // Not remembered as unanswered: nothing asks again before the exit anyway.
  EXPECT_EQ(read->error().kind, CredentialsError::Kind::Failed);
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->entered, 1);  // nothing queued reached the store
  }

  io.reset();
  keychain.reset();  // with the store still holding the thread
  gate->set(&Gate::open);
  EXPECT_TRUE(gate->wait_until([](Gate& g) { return g.destroyed; }));
}

}  // namespace
}  // namespace proxy
