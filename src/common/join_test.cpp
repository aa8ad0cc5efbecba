/*
 * Spawns coroutines on an io_context with spawn_joinable and checks what join() answers for values
 * and for a thrown exception. Each test drives everything from one spawned coroutine; io.run()
 * returns once no work is left, so the expectations after it read final results.
 */
#include "common/join.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Appends to finished only after its timer fires, so that vector records completion order, apart
// from the order of joining.
asio::awaitable<int> finish_after(int value, std::chrono::milliseconds delay,
                                  std::vector<int>* finished) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  finished->push_back(value);
  co_return value;
}

asio::awaitable<int> fail_now() {
  throw std::runtime_error("track task fault");
  // The co_return makes this a coroutine, so the throw happens when the task is awaited, not when
  // fail_now() is called.
  co_return 0;
}

TEST(SpawnJoinable, ResultsComeInJoinOrderWhateverOrderTasksFinish) {
  asio::io_context io;
  std::vector<int> finished;
  std::vector<int> joined;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<common::Joinable<int>> tasks;
        tasks.push_back(
            common::spawn_joinable(ex, finish_after(0, std::chrono::milliseconds(30), &finished)));
        tasks.push_back(
            common::spawn_joinable(ex, finish_after(1, std::chrono::milliseconds(1), &finished)));
        tasks.push_back(
            common::spawn_joinable(ex, finish_after(2, std::chrono::milliseconds(10), &finished)));
        for (auto& task : tasks) {
          auto outcome = co_await task.join();
          // -1 marks a failed join; no task yields it, so a failure cannot pass as a result.
          joined.push_back(outcome.ok() ? outcome.value() : -1);
        }
      },
      asio::detached);
  io.run();
  // Delays of 30, 1 and 10 ms finish as 1, 2, 0.
  EXPECT_EQ(finished, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(joined, (std::vector<int>{0, 1, 2}));
}

TEST(SpawnJoinable, AFaultIsAnsweredAsTheException) {
  asio::io_context io;
  std::string what;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto task = common::spawn_joinable(co_await asio::this_coro::executor, fail_now());
        auto outcome = co_await task.join();
        EXPECT_FALSE(outcome.ok());
        try {
          std::rethrow_exception(outcome.error());
        } catch (const std::exception& e) {
          what = e.what();
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(what, "track task fault");
}

}  // namespace
