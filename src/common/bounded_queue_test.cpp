#include "common/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <vector>

namespace common {
namespace {

constexpr const char* kRefusal = "too_many: try again later";

using Entered = std::optional<Result<BoundedQueue::Place, std::string>>;

asio::awaitable<void> enter_into(BoundedQueue& queue, Entered& out) {
  out.emplace(co_await queue.enter());
}

// Runs what can run now.
void settle(asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) {
  }
}

// `width` calls run, `backlog` wait in the order they came, and the rest are
// refused at once with the owner's text; each place given up lets the first
// waiting call run.
TEST(BoundedQueue, RunsTheWidthQueuesTheBacklogAndRefusesTheRest) {
  asio::io_context io;
  BoundedQueue queue({2, 3}, kRefusal);
  std::vector<Entered> calls(7);
  for (auto& call : calls) asio::co_spawn(io, enter_into(queue, call), asio::detached);
  settle(io);

  for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(calls[i] && calls[i]->ok()) << "call " << i;
  for (std::size_t i = 2; i < 5; ++i) EXPECT_FALSE(calls[i]) << "call " << i << " waits";
  for (std::size_t i = 5; i < 7; ++i) {
    ASSERT_TRUE(calls[i]) << "call " << i << " is answered at once";
    ASSERT_FALSE(calls[i]->ok());
    EXPECT_EQ(calls[i]->error(), kRefusal);
  }
  EXPECT_EQ(queue.running(), 2u);
  EXPECT_EQ(queue.admitted(), 5u);

  calls[1].reset();
  settle(io);
  ASSERT_TRUE(calls[2] && calls[2]->ok()) << "the first waiting call runs";
  EXPECT_FALSE(calls[3]);
  EXPECT_EQ(queue.running(), 2u);
  EXPECT_EQ(queue.admitted(), 4u);

  for (std::size_t i = 0; i < 5; ++i) {
    calls[i].reset();
    settle(io);
  }
  EXPECT_EQ(queue.running(), 0u);
  EXPECT_EQ(queue.admitted(), 0u);
}

// Calls that their owner runs one after another take places at once, up to
// width + backlog; a place given up takes one more.
TEST(BoundedQueue, AdmitsUpToWidthAndBacklogWithoutARunningPlace) {
  BoundedQueue queue({1, 2}, kRefusal);
  std::vector<BoundedQueue::Place> held;
  for (int i = 0; i < 3; ++i) {
    auto admitted = queue.admit();
    ASSERT_TRUE(admitted.ok()) << "call " << i;
    held.push_back(std::move(admitted).value());
  }
  auto refused = queue.admit();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kRefusal);
  EXPECT_EQ(queue.admitted(), 3u);
  EXPECT_EQ(queue.running(), 0u);

  held.pop_back();
  auto again = queue.admit();
  EXPECT_TRUE(again.ok());
}

// Memory goes back when the queue drains after at least `after_calls` calls,
// counted since the last time; never while a call is still admitted.
TEST(BoundedQueue, GivesMemoryBackWhenItDrainsAfterEnoughCalls) {
  int given_back = 0;
  BoundedQueue queue({2, 2}, kRefusal, {[&given_back] { ++given_back; }, 3});
  {
    auto lone = queue.admit();
    ASSERT_TRUE(lone.ok());
  }
  {
    auto lone = queue.admit();
    ASSERT_TRUE(lone.ok());
  }
  EXPECT_EQ(given_back, 0) << "two calls now and then leave the allocator alone";
  {
    auto third = queue.admit();
    ASSERT_TRUE(third.ok());
  }
  EXPECT_EQ(given_back, 1) << "the third ended call drained the queue";

  std::vector<BoundedQueue::Place> burst;
  for (int i = 0; i < 4; ++i) burst.push_back(queue.admit().value());
  while (burst.size() > 1) {
    burst.pop_back();
    EXPECT_EQ(given_back, 1) << "calls are still admitted";
  }
  burst.clear();
  EXPECT_EQ(given_back, 2) << "the burst's last call gives back";
}

}  // namespace
}  // namespace common
