// The session store: the item's forms, the cache, and a store that fails.

#include <gtest/gtest.h>

#include <signal.h>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "proxy/credentials_linux.hpp"
#include "proxy/testing/fixture.hpp"

namespace proxy {
namespace {

using testing::ProxyFixture;

const ProxyError kUnreadableSession{"session_error",
                                    "The saved session is unreadable. Sign out and sign in again."};

TEST(SessionStore, EachStoredItemReadsAsItsSessionOrError) {
  struct Case {
    const char* name;
    std::optional<std::string> item;
    std::optional<Session> session;  // when the read succeeds
    std::optional<ProxyError> error;
  };
  const std::vector<Case> cases = {
      {"object", R"({"token":"t1","member_id":"m1"})", Session{"t1", "m1"}, {}},
      {"member first, one more member",
       R"({"member_id":"m1","token":"t1","x":[1]})",
       Session{"t1", "m1"},
       {}},
      {"two-element array", R"(["t1","m1"])", Session{"t1", "m1"}, {}},
      {"no member id", R"({"token":"t1"})", {}, kUnreadableSession},
      {"member id not text", R"({"token":"t1","member_id":7})", {}, kUnreadableSession},
      {"three-element array", R"(["t1","m1","x"])", {}, kUnreadableSession},
      {"not JSON", "t1", {}, kUnreadableSession},
      {"key named twice",
       R"({"token":"t1","token":"t2","member_id":"m1"})",
       {},
       kUnreadableSession},
      {"empty token", R"({"token":"","member_id":"m1"})", {}, kUnreadableSession},
      {"token with a line break",
       R"({"token":"t\r\nX: y","member_id":"m1"})",
       {},
       kUnreadableSession},
      {"token with a byte above 126",
       "{\"token\":\"t\xc3\xa9\",\"member_id\":\"m1\"}",
       {},
       kUnreadableSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyFixture fx("session");
    fx.credentials->with([&](auto& s) { s.item = c.item; });
    auto read = fx.run(fx.proxy->session());
    if (c.error) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), *c.error);
      EXPECT_EQ(fx.run(fx.proxy->account_id()), std::nullopt);
    } else {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.value(), c.session);
    }
  }
}

TEST(SessionStore, CachesAFoundSessionAndAsksAgainWhileThereIsNone) {
  ProxyFixture fx("session-cache");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fx.run(fx.proxy->session()).value(), std::nullopt);
  EXPECT_EQ(fx.credentials->with([](auto& s) { return s.reads; }), 2);

  fx.credentials->with([](auto& s) { s.item = R"({"token":"t","member_id":"m"})"; });
  EXPECT_EQ(fx.run(fx.proxy->account_id()), "m");
  // Another program's change to the item is not seen until the next start.
  fx.credentials->with([](auto& s) { s.item = R"({"token":"t2","member_id":"m2"})"; });
  EXPECT_EQ(fx.run(fx.proxy->account_id()), "m");
  EXPECT_EQ(fx.credentials->with([](auto& s) { return s.reads; }), 3);
}

TEST(SessionStore, ALockedOrUnreadableStoreFailsClosedUntilItCanBeRead) {
  ProxyFixture fx("session-locked");
  fx.credentials->with([](auto& s) {
    s.item = R"({"token":"t","member_id":"m"})";
    s.locked = true;
  });
  EXPECT_EQ(fx.run(fx.proxy->session()).error(),
            (ProxyError{"keychain_error", "Unlock your keychain to sign in to Kelvara."}));
  fx.credentials->with([](auto& s) {
    s.locked = false;
    s.unreadable_bytes = true;
  });
  EXPECT_EQ(fx.run(fx.proxy->session()).error(),
            (ProxyError{"keychain_error", "The saved session could not be read."}));
  fx.credentials->with([](auto& s) { s.unreadable_bytes = false; });
  EXPECT_EQ(fx.run(fx.proxy->account_id()), "m");
}

// Readers that come while the store is being read share that one read; none
// of them holds a thread of the io_context while it waits.
TEST(SessionStore, ConcurrentReadersShareOneReadWithoutHoldingAThread) {
  ProxyFixture fx("session-shared");
  fx.credentials->with([](auto& s) {
    s.item = R"({"token":"t","member_id":"m"})";
    s.read_takes = std::chrono::milliseconds(300);
  });
  std::vector<std::optional<std::string>> ids(8);
  for (auto& id : ids) {
    asio::co_spawn(
        fx.io, [&]() -> asio::awaitable<void> { id = co_await fx.proxy->account_id(); },
        asio::detached);
  }
  // Runs on the io_context's one thread while the readers wait: it would
  // come last if any reader held the thread.
  bool others_ran_first = false;
  asio::post(fx.io, [&] { others_ran_first = !ids.front(); });
  fx.io.restart();
  fx.io.run();
  EXPECT_TRUE(others_ran_first);
  for (const auto& id : ids) EXPECT_EQ(id, "m");
  EXPECT_EQ(fx.credentials->with([](auto& s) { return s.reads; }), 1);
}

// A store that did not answer is not asked again for a while: each later
// check would wait its whole bound again. A store that answered quickly (a
// locked one) is asked each time, so that unlocking it helps at once.
TEST(SessionStore, AnUnansweredReadIsRememberedForAWhile) {
  ProxyFixture fx("session-unanswered");
  const auto reads = [&] { return fx.credentials->with([](auto& s) { return s.reads; }); };
  fx.credentials->with([](auto& s) { s.unanswered = true; });
  const ProxyError keychain{"keychain_error", credentials_text::kLocked};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fx.run(fx.proxy->session()).error(), keychain);
  EXPECT_EQ(reads(), 1);

  fx.credentials->with([](auto& s) {
    s.unanswered = false;
    s.item = R"({"token":"t","member_id":"m"})";
  });
  fx.clock->advance(kUnansweredMemory - std::chrono::seconds(1));
  EXPECT_EQ(fx.run(fx.proxy->session()).error(), keychain);
  EXPECT_EQ(reads(), 1);
  fx.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(fx.run(fx.proxy->account_id()), "m");
  EXPECT_EQ(reads(), 2);

  // A failure that came at once is not remembered.
  fx.build();
  fx.credentials->with([](auto& s) { s.locked = true; });
  EXPECT_FALSE(fx.run(fx.proxy->session()).ok());
  fx.credentials->with([](auto& s) { s.locked = false; });
  EXPECT_EQ(fx.run(fx.proxy->account_id()), "m");
}

TEST(SessionStore, RedactionReplacesOnlyANonEmptyToken) {
  EXPECT_EQ(redact_token("no token here", ""), "no token here");
  EXPECT_EQ(redact_token("re: re", "re"), "[redacted]: [redacted]");
  // The replacement itself is never searched again.
  EXPECT_EQ(redact_token("dd", "d"), "[redacted][redacted]");
  EXPECT_EQ(redact_token("x[redacted]x", "[redacted]"), "x[redacted]x");
}

TEST(SessionStore, ItemWritesBackInItsFixedForm) {
  EXPECT_EQ(session_item({"t\"1", "m1"}), R"({"token":"t\"1","member_id":"m1"})");
  EXPECT_EQ(parse_session_item(session_item({"t\"1", "m1"})), (Session{"t\"1", "m1"}));
}

// The real Secret Service, run by tests/service/with_keyring.sh in a private
// D-Bus session with an unlocked keyring.
TEST(SecretService, WritesReadsBackAndClears) {
  if (auto why = testing::why_not_under(testing::kWithKeyring)) GTEST_SKIP() << *why;
  SecretServiceCredentials store("app.kelvara.test");
  const std::string account(kSessionAccount);
  ASSERT_TRUE(store.clear(account).ok()) << "clearing a missing item succeeds";
  EXPECT_EQ(store.read(account).value(), std::nullopt);
  ASSERT_TRUE(store.write(account, R"({"token":"t","member_id":"m"})").ok());
  ASSERT_TRUE(store.write(account, R"({"token":"t2","member_id":"m"})").ok());
  EXPECT_EQ(store.read(account).value(), R"({"token":"t2","member_id":"m"})");
  // Another application's item of the same account name is another item.
  SecretServiceCredentials other("app.kelvara.other");
  EXPECT_EQ(other.read(account).value(), std::nullopt);
  ASSERT_TRUE(store.clear(account).ok());
  EXPECT_EQ(store.read(account).value(), std::nullopt);
}

// The keyring's process, found on the bus by the name it owns; 0 when none.
pid_t keyring_process() {
  FILE* out = ::popen(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets "
      "2>/dev/null",
      "r");
  if (!out) return 0;
  char line[128] = {};
  const bool said = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  unsigned pid = 0;
  if (!said || std::sscanf(line, "(uint32 %u,)", &pid) != 1) return 0;
  return static_cast<pid_t>(pid);
}

// Waits, for a slow machine's while, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// GNOME Keyring restarting while Kelvara runs: the store finds the new
// process and saves and removes the session again, without a restart of its
// own. The first operation after the restart is the one that must work: a
// producer signing in then does not see "could not be saved" once first.
TEST(SecretService, SavesAndRemovesAgainAfterTheServiceRestarts) {
  if (auto why = testing::why_not_under(testing::kWithKeyring)) GTEST_SKIP() << *why;
  SecretServiceCredentials store("app.kelvara.test");
  const std::string account(kSessionAccount);
  ASSERT_TRUE(store.write(account, R"({"token":"t","member_id":"m"})").ok());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const pid_t before = keyring_process();
    ASSERT_GT(before, 0);
    ASSERT_EQ(::kill(before, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return keyring_process() != before; }));
    ASSERT_EQ(std::system("printf kelvara-test | gnome-keyring-daemon --unlock "
                          "--components=secrets >/dev/null 2>&1"),
              0);
    ASSERT_TRUE(eventually([&] {
      const pid_t now = keyring_process();
      return now > 0 && now != before;
    }));

    EXPECT_TRUE(store.write(account, R"({"token":"t2","member_id":"m"})").ok()) << "sign-in";
    EXPECT_EQ(store.read(account).value(), R"({"token":"t2","member_id":"m"})");
    EXPECT_TRUE(store.clear(account).ok()) << "sign-out";
    EXPECT_EQ(store.read(account).value(), std::nullopt);
    ASSERT_TRUE(store.write(account, R"({"token":"t","member_id":"m"})").ok());
  }
  ASSERT_TRUE(store.clear(account).ok());
}

}  // namespace
}  // namespace proxy
