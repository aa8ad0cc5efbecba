/*
 * Checks the restart loop and the pacing helpers on a local io_context that the test's own thread
 * runs, so the captured variables need no lock.
 */
#include "common/supervise.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(Supervise, RestartsAFailedOrEndedTaskAfterThePauseAndTellsTheOwner) {
  asio::io_context io;
  int runs = 0;
  std::vector<std::string> told;
  ::testing::internal::CaptureStderr();
  supervise(
      io.get_executor(), "poller task",
      [&]() -> asio::awaitable<void> {
        ++runs;
        // Run 1 throws and run 2 returns, which covers both ways to a restart.
        if (runs == 1) throw std::runtime_error("boom");
        if (runs == 3) {
          // The third run keeps going until the test stops.
          io.stop();
          // This wait keeps run 3 from ending, so neither the sink nor stderr gets a third entry.
          asio::steady_timer forever(io, 1h);
          co_await forever.async_wait(asio::use_awaitable);
        }
        co_return;  // the second run ends by itself
      },
      [&](const std::string& failure) { told.push_back(failure); }, 1ms);
  // The stop in run 3 normally ends this early; five seconds is only the limit if the restarts
  // never come.
  io.run_for(5s);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(told, (std::vector<std::string>{"poller task failed: boom", "poller task ended"}));
  EXPECT_EQ(
      lines,
      "poller task failed: boom; restarting in 1 ms\npoller task ended; restarting in 1 ms\n");
}

TEST(Supervise, PacingFollowsTheInjectedClock) {
  const SteadyTime t0{};
  EXPECT_EQ(next_tick(t0, 250ms, t0 + 10ms), t0 + 250ms);
  EXPECT_EQ(next_tick(t0, 250ms, t0 + 900ms), t0 + 900ms) << "a late tick is not made up";

  asio::io_context io;
  ManualClock clock;
  asio::steady_timer timer(io);
  // Starts as an error, so the check below also fails if the coroutine never stores a result.
  std::error_code waited = asio::error::operation_aborted;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Already due by the injected clock: no real wait.
        clock.advance(1h);
        // The target lies one second behind the manual clock, so the span left is cut to zero.
        waited = co_await sleep_until(timer, clock, clock.steady_now() - 1s);
      },
      asio::detached);
  io.run();
  EXPECT_FALSE(waited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace common
