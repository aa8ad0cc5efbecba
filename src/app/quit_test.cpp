#include "app/quit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/test_services.hpp"
#include "app/test_support.hpp"
#include "command/handler.hpp"
#include "common/quitting.hpp"
#include "common/runtime.hpp"
#include "osc/testing/loopback_udp.hpp"
#include "platform/fake_shell.hpp"
#include "settings/settings.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace app {
namespace {

using testing::FixedFolders;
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

    // The held places wait on timers of their own, which only the runtime's
    // stop ends: the quit does not wait for them.
    EXPECT_EQ(finish_quit(services, std::chrono::seconds(30), std::chrono::seconds(0)), "");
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

// The service as a call sees it when its reply never comes: connections are
// taken (and counted) but nothing is ever answered.
class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = osc::testing::loopback_address(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0)
      throw std::runtime_error("the silent service cannot listen");
  }
  ~SilentService() {
    for (int taken : taken_) ::close(taken);
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Connections made so far.
  std::size_t connections() {
    for (int taken; (taken = ::accept(fd_, nullptr, nullptr)) >= 0;) taken_.push_back(taken);
    return taken_.size();
  }

 private:
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  int fd_ = -1;
  std::vector<int> taken_;
};

// How the calls that were under way at the quit ended.
struct Ended {
  std::atomic<int> rounds{0};         // a model round's exchange came back
  std::atomic<int> account_calls{0};  // the account call holding the lock came back
  std::atomic<int> told_quitting{0};  // waits that the close answered
};

// A model round as the completion command runs one: a place among the
// rounds, then the exchange with the service, which never answers here.
asio::awaitable<void> model_round(std::shared_ptr<model::CompletionQueue> rounds,
                                  std::shared_ptr<proxy::Proxy> proxy,
                                  std::shared_ptr<Ended> ended) {
  auto place = co_await rounds->enter();
  if (!place.ok()) {
    ended->told_quitting += 1;
    co_return;
  }
  (void)co_await proxy->request(proxy::Method::Post, "/v1/completions", std::nullopt, std::nullopt);
  ended->rounds += 1;
}

// An account change: the account lock, then an exchange with the service
// that never answers; the changes behind it wait for the lock.
asio::awaitable<void> account_call(std::shared_ptr<proxy::Proxy> proxy,
                                   std::shared_ptr<Ended> ended) {
  try {
    auto guard = co_await proxy->account_guard().lock();
    (void)co_await proxy->request(proxy::Method::Post, "/v1/auth/code", std::nullopt, std::nullopt);
    ended->account_calls += 1;
  } catch (const common::QuittingError&) {
    ended->told_quitting += 1;
  }
}

// Whether the link has sent the silent connector a read of a device (its
// other datagrams are read and let go).
bool device_read_sent(int connector) {
  std::vector<std::uint8_t> datagram(osc::socket::kMaxDatagram);
  bool sent = false;
  for (ssize_t size;
       (size = ::recv(connector, datagram.data(), datagram.size(), MSG_DONTWAIT)) > 0;) {
    auto message = osc::socket::decode(datagram.data(), static_cast<std::size_t>(size));
    if (message.ok() && message.value().address.find("/device") != std::string::npos) sent = true;
  }
  return sent;
}

// The services as start-up builds them, with calls of every kind under way
// or waiting when the quit comes: tool calls reading a Live set that never
// answers, model rounds and an account change waiting on a service that never
// answers, account changes behind its lock, and saves. The quit's close order
// ends every one of them while the runtime runs (each call is answered, each
// exchange comes back), and once the runtime has stopped and the services
// are gone nothing of theirs is left on the heap.
TEST(Quit, EndsEveryCallUnderWayAndLeavesNothingBehind) {
  TempFolder temp;
  FixedFolders folders(temp.path());
  SilentService service;
  const int connector = osc::testing::bind_loopback_udp();
  ASSERT_GE(connector, 0);
  testing::Answers answers;
  auto ended = std::make_shared<Ended>();
  constexpr int kToolCalls = 20, kSaves = 4, kAccountChanges = 3;
  const int rounds = static_cast<int>(model::kCompletionWidth) + 4;
  {
    platform::FakeShell shell;
    ManualOpener opener;
    common::Runtime runtime;
    SetupEnv env{shell, folders, runtime, opener};
    env.link_port = 0;
    env.connector_port = osc::testing::udp_port_of(connector);
    ::setenv("KELVARA_SERVICE_ORIGIN", service.origin().c_str(), 1);
    auto built = run_setup(env);
    ::unsetenv("KELVARA_SERVICE_ORIGIN");
    ASSERT_TRUE(built.ok()) << built.error();
    Services services = std::move(built).value();
    command::Handler<Services> handler(runtime, services, command_table());

    for (int i = 0; i < kToolCalls; ++i) {
      ASSERT_TRUE(handler.handle(
          "execute_tool", {{"name", "get_device_params"}, {"args", {{"track", 0}, {"path", {0}}}}},
          answers.respond()));
    }
    for (int i = 0; i < kSaves; ++i) {
      ASSERT_TRUE(handler.handle("save_thread",
                                 {{"setId", "set-" + std::to_string(i)},
                                  {"setPath", nullptr},
                                  {"exchanges", {{"q", "a", nullptr}}},
                                  {"goal", nullptr},
                                  {"note", common::Json::array()},
                                  {"nextBullet", 0},
                                  {"outcomes", common::Json::array()}},
                                 answers.respond()));
    }
    for (int i = 0; i < rounds; ++i) {
      asio::co_spawn(runtime.executor(), model_round(services.completions, services.proxy, ended),
                     asio::detached);
    }
    for (int i = 0; i < kAccountChanges; ++i)
      asio::co_spawn(runtime.executor(), account_call(services.proxy, ended), asio::detached);

    // Under way: the tool calls' read has gone to Live, and every running
    // round and the account change holding the lock reached the service.
    bool device_read = false;
    const auto under_way = [&] {
      device_read = device_read || device_read_sent(connector);
      return services.tool_calls->running() == tools::kToolCallWidth &&
             services.tool_calls->admitted() == static_cast<std::size_t>(kToolCalls) &&
             device_read && services.completions->admitted() == static_cast<std::size_t>(rounds) &&
             service.connections() >= model::kCompletionWidth + 1;
    };
    for (int i = 0; i < 6000 && !under_way(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(under_way());

    EXPECT_EQ(finish_quit(services, std::chrono::seconds(30)), "");
    EXPECT_EQ(services.tool_calls->admitted(), 0u) << "every tool call has ended";
    EXPECT_EQ(services.completions->admitted(), 0u) << "every model round has ended";
    runtime.stop();
  }
  ::close(connector);
  EXPECT_EQ(answers.count(), static_cast<std::size_t>(kToolCalls + kSaves))
      << "every tool call and save was answered";
  EXPECT_EQ(ended->rounds.load(), static_cast<int>(model::kCompletionWidth));
  EXPECT_EQ(ended->account_calls.load(), 1);
  EXPECT_EQ(ended->told_quitting.load(),
            rounds - static_cast<int>(model::kCompletionWidth) + kAccountChanges - 1);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the report above names what was left";
#endif
}

TEST(Quit, NamesTheSetsWhoseSavesWereNotWritten) {
  EXPECT_EQ(not_written_line({}), "");
  EXPECT_EQ(not_written_line({"a"}), "kelvara: quit: 1 save was not written in time (sets: a)");
  EXPECT_EQ(not_written_line({"a", "b"}),
            "kelvara: quit: 2 saves were not written in time (sets: a, b)");
}

}  // namespace
}  // namespace app
