// The secret store against a Secret Service that takes every call and never
// answers, as a keyring stuck on a prompt that never shows does. Run by
// tests/service/with_silent_keyring.sh in a private D-Bus session: nothing
// waits on such a service beyond its bound, and quitting does not wait at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "proxy/credentials_linux.hpp"
#include "proxy/proxy.hpp"
#include "proxy/testing/fixture.hpp"

namespace proxy {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Room for a slow, busy machine on top of the bound under test; still well
// under the 25 s that a single D-Bus call waits by default.
constexpr seconds kHeadroom{10};
// Long enough that a test which waited for it would fail on the headroom.
constexpr auto kLong = std::chrono::minutes(2);

const std::string kAccount(kSessionAccount);

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class SilentSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::why_not_under(testing::kWithSilentKeyring)) GTEST_SKIP() << *why;
  }

  // A service client whose only store is the real Secret Service client.
  static std::shared_ptr<Proxy> client(const std::filesystem::path& folder,
                                       SecretServiceLimits limits,
                                       std::unique_ptr<ReportQueue> reports = nullptr) {
    ProxyConfig config;
    config.reports = std::move(reports);
    config.origin = "http://127.0.0.1:9";  // never asked: the session is never read
    config.config_folder = folder;
    config.app_version = "0.2.13";
    config.credentials = std::make_unique<SecretServiceCredentials>("app.kelvara.test", limits);
    return Proxy::create(std::move(config));
  }
};

// The error an operation answered, none when it succeeded.
using Operation = std::function<std::optional<CredentialsError>(SecretServiceCredentials&)>;

struct OperationCase {
  const char* name;
  Operation run;
  const char* text;
  // A read that went unanswered is told apart: it is worth remembering.
  CredentialsError::Kind kind = CredentialsError::Kind::Failed;
};

const std::vector<OperationCase>& operations() {
  static const std::vector<OperationCase> cases = {
      {"read",
       [](SecretServiceCredentials& store) -> std::optional<CredentialsError> {
         auto read = store.read(kAccount);
         if (read.ok()) return std::nullopt;
         return read.error();
       },
       credentials_text::kLocked, CredentialsError::Kind::Unanswered},
      {"write",
       [](SecretServiceCredentials& store) -> std::optional<CredentialsError> {
         auto written = store.write(kAccount, R"({"token":"t-silent","member_id":"m"})");
         if (written.ok()) return std::nullopt;
         return written.error();
       },
       credentials_text::kWriteFailed},
      {"clear",
       [](SecretServiceCredentials& store) -> std::optional<CredentialsError> {
         auto cleared = store.clear(kAccount);
         if (cleared.ok()) return std::nullopt;
         return cleared.error();
       },
       credentials_text::kClearFailed},
  };
  return cases;
}

TEST_F(SilentSecretService, EveryOperationAnswersItsErrorWithinTheAnswerBound) {
  // Saving and removing may wait long on a prompt, but only once the service
  // has answered: a silent one fails them within the answer bound too.
  const SecretServiceLimits limits{seconds(1), kLong};
  SecretServiceCredentials store("app.kelvara.test", limits);
  for (const auto& operation : operations()) {
    SCOPED_TRACE(operation.name);
    const auto started = Clock::now();
    const auto error = operation.run(store);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, operation.kind);
    EXPECT_EQ(error->message, operation.text);
    EXPECT_LT(took, limits.answer + kHeadroom);
  }
}

TEST_F(SilentSecretService, SaysOnceOnStandardErrorWhyAndNeverTheSecret) {
  SecretServiceCredentials store("app.kelvara.test", {seconds(1), kLong});
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    for (const auto& operation : operations()) EXPECT_TRUE(operation.run(store));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(said, "keychain:"), 1u) << said;
  EXPECT_THAT(said, HasSubstr("keychain: the saved session cannot be read: the Secret Service did "
                              "not answer within 1 s"));
  EXPECT_THAT(said, Not(HasSubstr("t-silent")));
}

TEST_F(SilentSecretService, ClosingEndsTheCallInFlightAndAnswersLaterOnesAtOnce) {
  SecretServiceCredentials store("app.kelvara.test", {kLong, kLong});
  ::testing::internal::CaptureStderr();
  const auto started = Clock::now();
  std::optional<CredentialsError> in_flight;
  std::thread reader([&] { in_flight = operations()[0].run(store); });
  // Usually the read is waiting on the service by now; if not, it starts
  // after the store closed and must end at once all the same.
  std::this_thread::sleep_for(milliseconds(200));
  store.close();
  reader.join();
  EXPECT_LT(Clock::now() - started, kHeadroom);
  ASSERT_TRUE(in_flight);
  EXPECT_EQ(in_flight->message, credentials_text::kLocked);

  for (const auto& operation : operations()) {
    SCOPED_TRACE(operation.name);
    const auto later = Clock::now();
    const auto error = operation.run(store);
    EXPECT_LT(Clock::now() - later, kHeadroom);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, operation.text);
  }
  // Quitting is nothing to explain.
  EXPECT_EQ(count_of(::testing::internal::GetCapturedStderr(), "keychain:"), 0u);
}

TEST_F(SilentSecretService, TheAccountViewAnswersTheKeychainErrorWithinTheAnswerBound) {
  const auto folder = testing::fresh_folder("silent-account");
  const SecretServiceLimits limits{seconds(1), kLong};
  auto proxy = client(folder, limits);
  asio::io_context io;
  const auto started = Clock::now();
  auto view = testing::run_task(io, proxy->account());
  EXPECT_LT(Clock::now() - started, limits.answer + kHeadroom);
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error(), (ProxyError{"keychain_error", credentials_text::kLocked}));
  proxy.reset();
  std::filesystem::remove_all(folder);
}

// Status checks that come together while the service is silent share one
// read and answer within its bound, on fewer threads than there are checks;
// other work on those threads goes on meanwhile; and the checks that follow
// answer at once from the remembered failure.
TEST_F(SilentSecretService, ConcurrentChecksShareOneBoundedReadAndHoldNoThread) {
  const auto folder = testing::fresh_folder("silent-concurrent");
  const SecretServiceLimits limits{};  // the real bounds: 5 s to answer
  auto proxy = client(folder, limits);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { io.run(); });

  ::testing::internal::CaptureStderr();
  constexpr int kChecks = 8;
  std::mutex mutex;
  std::vector<Clock::duration> took;               // guarded by mutex
  std::optional<Clock::duration> other_work_took;  // guarded by mutex
  const auto started = Clock::now();
  for (int i = 0; i < kChecks; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto view = co_await proxy->account();
          EXPECT_FALSE(view.ok());
          if (!view.ok()) {
            EXPECT_EQ(view.error(), (ProxyError{"keychain_error", credentials_text::kLocked}));
          }
          std::lock_guard lock(mutex);
          took.push_back(Clock::now() - started);
        },
        asio::detached);
  }
  asio::post(io, [&] {
    std::lock_guard lock(mutex);
    other_work_took = Clock::now() - started;
    EXPECT_TRUE(took.empty()) << "other work waited for the keychain";
  });
  while (true) {
    std::this_thread::sleep_for(milliseconds(20));
    std::lock_guard lock(mutex);
    if (took.size() == kChecks || Clock::now() - started > limits.answer + 2 * kHeadroom) break;
  }

  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(took.size(), std::size_t{kChecks});
    for (const auto each : took) EXPECT_LT(each, limits.answer + kHeadroom);
    ASSERT_TRUE(other_work_took);
    EXPECT_LT(*other_work_took, limits.answer);
  }
  // Remembered: the next check does not wait the bound again.
  const auto again = Clock::now();
  const bool answered = asio::co_spawn(
                            io,
                            [&]() -> asio::awaitable<bool> {
                              auto view = co_await proxy->account();
                              co_return view.ok();
                            },
                            asio::use_future)
                            .get();
  EXPECT_FALSE(answered);
  EXPECT_LT(Clock::now() - again, limits.answer);

  work.reset();
  io.stop();
  for (auto& worker : workers) worker.join();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(said, "keychain:"), 1u) << said;
  proxy.reset();
  std::filesystem::remove_all(folder);
}

TEST_F(SilentSecretService, QuittingEndsADeliveryRoundWithoutWaitingOnTheStore) {
  const auto folder = testing::fresh_folder("silent-exit");
  // A report and an event wait to be sent: both halves need the session.
  auto reports = std::make_unique<testing::FakeReportQueue>();
  reports->with([](auto& s) {
    s.reports.push_back({"m", "r-1", ReportStatus::Queued, common::Json::object()});
  });
  auto proxy = client(folder, {kLong, kLong}, std::move(reports));
  asio::io_context io;
  testing::run_task(io, [](Proxy& p) -> asio::awaitable<bool> {
    auto outbox = co_await p.outbox().lock();
    outbox->events.push_back(
        PendingEvent{"m", "00000000-0000-4000-8000-000000000001", 0, 0, common::Json::object()});
    co_return true;
  }(*proxy));
  asio::co_spawn(io, delivery_round(*proxy), asio::detached);
  ::testing::internal::CaptureStderr();
  const auto started = Clock::now();
  std::thread round([&] {
    io.restart();
    io.run();
  });
  std::this_thread::sleep_for(milliseconds(200));
  proxy->prepare_exit();
  round.join();
  EXPECT_LT(Clock::now() - started, kHeadroom);
  // Both halves of the round gave up on the store, each with its one line.
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("pilot: pending reports were not sent (keychain_error)"));
  EXPECT_THAT(said, HasSubstr("pilot: pending events were not sent (keychain_error)"));
  proxy.reset();
  std::filesystem::remove_all(folder);
}

// Run by tests/service/with_silent_keyring.sh with KELVARA_STAND_IN_PROMPTS=1:
// saving reaches a prompt that nobody answers. Giving up on it at its limit
// ends the save with its usual error and nothing more on standard error: no
// GLib critical from a prompt answered twice.
TEST(PromptingSecretService, APromptNobodyAnswersEndsAtItsLimitQuietly) {
  if (auto why = testing::why_not_under(testing::kWithSilentKeyring)) GTEST_SKIP() << *why;
  const char* prompts = std::getenv("KELVARA_STAND_IN_PROMPTS");
  if (!prompts || std::string_view(prompts) != "1") GTEST_SKIP() << "the stand-in does not prompt";
  const SecretServiceLimits limits{seconds(5), seconds(1)};
  SecretServiceCredentials store("app.kelvara.test", limits);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    const auto started = Clock::now();
    auto written = store.write(kAccount, R"({"token":"t-prompt","member_id":"m"})");
    EXPECT_LT(Clock::now() - started, limits.prompt + kHeadroom);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, credentials_text::kWriteFailed);
  }
  // What the dismissal's late answer may still set off runs in the next
  // operation's turn of the context.
  (void)store.clear(kAccount);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, Not(HasSubstr("CRITICAL"))) << said;
  EXPECT_THAT(said, HasSubstr("keychain: the session cannot be saved: the Secret Service did not "
                              "finish within 1 s"));
  EXPECT_THAT(said, Not(HasSubstr("GLib"))) << said;
  EXPECT_THAT(said, Not(HasSubstr("WARNING"))) << said;
}

// Run by tests/service/with_silent_keyring.sh with KELVARA_STAND_IN_PROMPTS=never:
// saving reaches a prompt that never ends and whose dismissal goes unanswered,
// so the store holds the keychain's thread past the quit. The save is answered
// at once all the same, while the caller's event loop still runs; the loop
// and the keychain then go without waiting for the thread, and what it
// finishes later reaches nobody (the sanitizer would see it touch the freed
// loop).
TEST(HangingPromptSecretService, AQuitAnswersTheSaveAtOnceAndLetsTheThreadGo) {
  if (auto why = testing::why_not_under(testing::kWithSilentKeyring)) GTEST_SKIP() << *why;
  const char* prompts = std::getenv("KELVARA_STAND_IN_PROMPTS");
  if (!prompts || std::string_view(prompts) != "never")
    GTEST_SKIP() << "the stand-in's prompt ends";
  auto keychain =
      std::make_unique<Keychain>(std::make_unique<SecretServiceCredentials>(
                                     "app.kelvara.test", SecretServiceLimits{seconds(5), kLong}),
                                 kAccount, common::system_clock());
  auto io = std::make_unique<asio::io_context>();
  std::optional<ItemChange> written;
  asio::co_spawn(
      *io,
      [&]() -> asio::awaitable<void> {
        written = co_await keychain->write(R"({"token":"t-hang","member_id":"m"})");
      },
      asio::detached);
  // The save reaches the prompt meanwhile, and waits there.
  io->run_for(seconds(2));
  ASSERT_FALSE(written);
  keychain->close();
  io->poll();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->error().message, credentials_text::kWriteFailed);
  io.reset();
  keychain.reset();
  // The store gives up on the prompt within its wind-down, on its own thread.
  std::this_thread::sleep_for(seconds(2));
}

// Run by tests/service/with_keyring.sh with a keyring of its own: the test
// locks it, and nobody could answer a prompt to unlock it.
TEST(LockedSecretService, ALockedItemAnswersTheLockedErrorAndIsNeverClearedSilently) {
  if (auto why = testing::why_not_under(testing::kWithKeyring)) GTEST_SKIP() << *why;
  SecretServiceCredentials store("app.kelvara.test");
  ASSERT_TRUE(store.write(kAccount, R"({"token":"t-locked","member_id":"m"})").ok());
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  ::testing::internal::CaptureStderr();
  // Never "no session": the producer is signed in, only the item cannot be read.
  for (int i = 0; i < 2; ++i) {
    auto read = store.read(kAccount);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, credentials_text::kLocked);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(said, "keychain:"), 1u) << said;
  EXPECT_THAT(said, HasSubstr("keychain: the saved session cannot be read: the keyring that holds "
                              "it is locked"));
  EXPECT_THAT(said, Not(HasSubstr("t-locked")));

  // Removing it asks to unlock, which nobody can answer here (no display, or
  // a prompt left alone until its short limit): the item stays, and the
  // removal says so rather than passing over it as if there were none.
  SecretServiceCredentials remover(
      "app.kelvara.test", {.answer = std::chrono::seconds(5), .prompt = std::chrono::seconds(5)});
  auto cleared = remover.clear(kAccount);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().message, credentials_text::kClearFailed);
  auto still = remover.read(kAccount);
  ASSERT_FALSE(still.ok()) << "the item was removed after all";
  EXPECT_EQ(still.error().message, credentials_text::kLocked);
}

}  // namespace
}  // namespace proxy
