#include "common/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/async_mutex.hpp"
#include "common/quitting.hpp"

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

// Closing at quit: every waiting call is answered that Kelvara is quitting and
// so is every later one, while the places already running stay held; a call
// beyond the backlog before the close keeps its owner's refusal.
struct CloseCase {
  const char* name;
  QueueBound bound;
  std::size_t before;  // calls sent before the close
  std::size_t after;   // calls sent after it
  std::size_t running;
  std::size_t quitting;
  std::size_t refused;
  friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class BoundedQueueClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(BoundedQueueClose, AnswersEveryWaitAndRefusesLaterCalls) {
  const CloseCase& c = GetParam();
  asio::io_context io;
  BoundedQueue queue(c.bound, kRefusal);
  std::vector<Entered> calls(c.before + c.after);
  for (std::size_t i = 0; i < c.before; ++i)
    asio::co_spawn(io, enter_into(queue, calls[i]), asio::detached);
  settle(io);
  queue.close();
  for (std::size_t i = c.before; i < calls.size(); ++i)
    asio::co_spawn(io, enter_into(queue, calls[i]), asio::detached);
  settle(io);

  std::size_t running = 0, quitting = 0, refused = 0;
  for (const auto& call : calls) {
    ASSERT_TRUE(call) << "every call is answered";
    if (call->ok())
      ++running;
    else if (call->error() == kQuittingMessage)
      ++quitting;
    else if (call->error() == kRefusal)
      ++refused;
  }
  EXPECT_EQ(running, c.running);
  EXPECT_EQ(quitting, c.quitting);
  EXPECT_EQ(refused, c.refused);
  EXPECT_EQ(queue.running(), c.running);
  EXPECT_EQ(queue.admitted(), c.running) << "the waits gave their admissions back";

  auto admitted = queue.admit();
  ASSERT_FALSE(admitted.ok());
  EXPECT_EQ(admitted.error(), kQuittingMessage);
  calls.clear();  // the running places leave a closed queue
  settle(io);
  EXPECT_EQ(queue.running(), 0u);
  EXPECT_EQ(queue.admitted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedQueueClose,
    ::testing::Values(CloseCase{"nothing_waits", {2, 3}, 2, 0, 2, 0, 0},
                      CloseCase{"waiting_calls_are_told", {2, 3}, 5, 0, 2, 3, 0},
                      CloseCase{"refused_before_stays_refused", {1, 1}, 4, 0, 1, 1, 2},
                      CloseCase{"later_calls_are_told_at_once", {2, 3}, 1, 3, 1, 3, 0},
                      CloseCase{"an_empty_queue", {1, 0}, 0, 2, 0, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An AsyncMutex closed at quit: the holder keeps its lock, every waiting
// lock() and every later one ends with QuittingError, and try_lock answers none.
asio::awaitable<void> lock_into(AsyncMutex& mutex, std::optional<AsyncMutex::Lock>& held,
                                std::string& outcome) {
  try {
    held.emplace(co_await mutex.lock());
    outcome = "locked";
  } catch (const QuittingError&) {
    outcome = "quitting";
  }
}

TEST(AsyncMutexClose, EndsEveryWaitAndEveryLaterLock) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::optional<AsyncMutex::Lock>> held(4);
  std::vector<std::string> outcomes(4);
  for (std::size_t i = 0; i < 3; ++i)
    asio::co_spawn(io, lock_into(mutex, held[i], outcomes[i]), asio::detached);
  settle(io);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"locked", "", "", ""})) << "two wait";

  mutex.close();
  settle(io);
  asio::co_spawn(io, lock_into(mutex, held[3], outcomes[3]), asio::detached);
  settle(io);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"locked", "quitting", "quitting", "quitting"}));
  EXPECT_TRUE(held[0]->held());
  EXPECT_FALSE(mutex.try_lock());
  held[0].reset();
  EXPECT_FALSE(mutex.try_lock()) << "a released lock is not taken again once closed";
}

// Before any close, the lock still passes in the order it was asked for.
TEST(AsyncMutexClose, AnOpenMutexPassesInOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::optional<AsyncMutex::Lock>> held(3);
  std::vector<std::string> outcomes(3);
  for (std::size_t i = 0; i < 3; ++i)
    asio::co_spawn(io, lock_into(mutex, held[i], outcomes[i]), asio::detached);
  settle(io);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"locked", "", ""}));
  EXPECT_FALSE(mutex.try_lock());
  held[0].reset();
  settle(io);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"locked", "locked", ""}));
  held[1].reset();
  settle(io);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"locked", "locked", "locked"}));
  held[2].reset();
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace common
