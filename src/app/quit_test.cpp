#include "app/quit.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/test_services.hpp"
#include "app/test_support.hpp"
#include "common/quitting.hpp"
#include "common/runtime.hpp"
#include "platform/fake_shell.hpp"
#include "settings/settings.hpp"

namespace app {
namespace {

using testing::ManualOpener;
using testing::TempFolder;
using testing::test_services;

// What the waiting calls were told.
struct Told {
  std::atomic<int> quitting{0};
  std::atomic<int> other{0};
};

// Holds a place (or the lock) as a call does whose connector or service has
// stopped answering: until the runtime goes.
asio::awaitable<void> hold_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await never.async_wait(asio::use_awaitable);
}

template <class Queue>
asio::awaitable<void> take_place(std::shared_ptr<Queue> queue, std::shared_ptr<Told> told) {
  auto place = co_await queue->enter();
  if (!place.ok()) {
    (place.error() == common::kQuittingMessage ? told->quitting : told->other) += 1;
    co_return;
  }
  co_await hold_forever();
}

asio::awaitable<void> change_account(std::shared_ptr<proxy::Proxy> proxy,
                                     std::shared_ptr<Told> told) {
  try {
    auto guard = co_await proxy->account_guard().lock();
    co_await hold_forever();
  } catch (const common::QuittingError&) {
    told->quitting += 1;
  }
}

// Tool calls beyond the running ones, model rounds beyond theirs and account
// changes behind the account lock all wait when the quit comes: each waiting
// call is told that Kelvara is quitting while the runtime still runs, and
// the runtime then ends with the held ones. Under the sanitizers the process
// must end without a report: a wait left in a channel past the runtime posted
// to its freed scheduler at exit.
TEST(Quit, AnswersEveryWaitingCallAndEndsTheRuntimeClean) {
  TempFolder folder;
  ManualOpener opener;
  platform::FakeShell shell;
  auto clock = common::system_clock();
  auto told = std::make_shared<Told>();
  {
    common::Runtime runtime;
    Services services = test_services(
        shell, opener, folder.path(), clock, std::make_shared<common::Guarded<deltas::Coalescer>>(),
        std::make_shared<common::Guarded<osc::ConnectionStatus>>(
            osc::ConnectionStatus::bound_status()),
        trace::make_shared_trace(),
        threads::FileWork{
            std::make_shared<threads::FileLane>(runtime.blocking_pool().get_executor()),
            std::make_shared<threads::SaveQueue>()});

    constexpr int kToolCalls = 40, kRounds = 12, kAccountChanges = 3;
    for (int i = 0; i < kToolCalls; ++i)
      asio::co_spawn(runtime.executor(), take_place(services.tool_calls, told), asio::detached);
    for (int i = 0; i < kRounds; ++i)
      asio::co_spawn(runtime.executor(), take_place(services.completions, told), asio::detached);
    for (int i = 0; i < kAccountChanges; ++i)
      asio::co_spawn(runtime.executor(), change_account(services.proxy, told), asio::detached);
    const std::size_t waiting_tools = kToolCalls - tools::kToolCallWidth;
    const std::size_t waiting_rounds = kRounds - model::kCompletionWidth;
    // Everything has taken its place or waits for one. (A call is admitted
    // before it takes its running place, so both counts are waited for.)
    for (int i = 0; i < 6000 && (services.tool_calls->admitted() < kToolCalls ||
                                 services.completions->admitted() < kRounds ||
                                 services.tool_calls->running() < tools::kToolCallWidth ||
                                 services.completions->running() < model::kCompletionWidth);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(services.tool_calls->running(), tools::kToolCallWidth);
    ASSERT_EQ(services.completions->running(), model::kCompletionWidth);

    EXPECT_EQ(finish_quit(services, std::chrono::seconds(30)), "");
    const int expected = static_cast<int>(waiting_tools + waiting_rounds) + kAccountChanges - 1;
    for (int i = 0; i < 6000 && told->quitting.load() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(told->quitting.load(), expected);
    EXPECT_EQ(told->other.load(), 0);
    EXPECT_EQ(services.tool_calls->admitted(), tools::kToolCallWidth) << "the waits gave back";
    runtime.stop();
    EXPECT_EQ(services.tool_calls->admitted(), 0u) << "the held places went with the runtime";
  }
}

TEST(Quit, NamesTheSetsWhoseSavesWereNotWritten) {
  EXPECT_EQ(not_written_line({}), "");
  EXPECT_EQ(not_written_line({"a"}), "kelvara: quit: 1 save was not written in time (sets: a)");
  EXPECT_EQ(not_written_line({"a", "b"}),
            "kelvara: quit: 2 saves were not written in time (sets: a, b)");
}

}  // namespace
}  // namespace app
