/*
 * Runs LiveQuery against a fake peer over a real socket: a query enters the shared request table
 * and sends its message, and a detached receive loop hands each reply back to the table, which
 * wakes the waiting query. The fixture wires socket, table and engine together, and the coroutines
 * above it start several queries inside one task so that they overlap. The tests check the results
 * and also what is left behind: how many messages the fake received and how many entries remain in
 * the table.
 */
#include "osc/query.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/quitting.hpp"
#include "common/runtime.hpp"
#include "osc/testing/addresses.hpp"
#include "osc/testing/fake_connector.hpp"
#include "osc/testing/run_task.hpp"

namespace osc::query {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::answer;
using testing::FakeConnector;
using testing::Reply;
using testing::run_task;

const std::string kMixer = "/live/kelvara/get/track_mixer";
// How long a query that is answered waits: the fake answers at once or after
// a set delay, but a busy machine can leave either thread unscheduled a while.
constexpr auto kReplyLimit = 30s;

// The part of the receive loop a query needs: hand every reply to the table.
asio::awaitable<void> resolve_replies(socket::SocketHandle socket,
                                      requests::RequestsHandle requests) {
  for (;;) {
    auto message = co_await socket->recv();
    if (!message.ok()) continue;
    // The lock is dropped at the end of each pass, before the next co_await, so the suspended loop
    // never holds the table. A poisoned table drops the message.
    auto locked = requests->lock();
    if (locked.ok()) locked.value()->resolve(*message.value());
  }
}

// && starts its operands without waiting for the earlier ones to finish, so the second and third
// query find the first one's entry pending and join it.
asio::awaitable<std::tuple<QueryResult, QueryResult, QueryResult>> three_at_once(
    LiveQuery& engine) {
  // (Arguments are built outside co_await: g++ 12 rejects braced lists there.)
  const Args key{std::int32_t{0}};
  co_return co_await (engine.query(kMixer, key, kReplyLimit) &&
                      engine.query(kMixer, key, kReplyLimit) &&
                      engine.query(kMixer, key, kReplyLimit));
}

// The left operand starts first and so owns the request. A timeout is returned as a value, not
// thrown, so && does not cancel the other side and both results come back.
asio::awaitable<std::tuple<QueryResult, QueryResult>> owner_and_joined(LiveQuery& engine) {
  const Args key{std::int32_t{0}};
  co_return co_await (engine.query(kMixer, key, 100ms) && engine.query(kMixer, key, 30s));
}

// The reverse of owner_and_joined: here the joined query leaves after 50ms while the owner goes on
// waiting.
asio::awaitable<std::tuple<QueryResult, QueryResult>> owner_outlives_joined(LiveQuery& engine) {
  const Args key{std::int32_t{0}};
  co_return co_await (engine.query(kMixer, key, kReplyLimit) && engine.query(kMixer, key, 50ms));
}

// Ends a request from inside the table, without any message on the socket. The reply has no
// arguments, so it matches only an entry whose key text is empty. The parameters are taken by
// value because they must survive the wait on the timer.
asio::awaitable<void> resolve_after(requests::RequestsHandle requests, std::string address,
                                    std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  const Message reply{address, {}};
  requests->lock().value()->resolve(reply);
}

// The query starts while the address is still taken and can register only after the 120ms. The
// void operand adds nothing to the result of &&, so what is awaited is the plain QueryResult.
asio::awaitable<QueryResult> query_while_freed(LiveQuery& engine, requests::RequestsHandle requests,
                                               std::string bulk) {
  const Args range{std::int32_t{0}, std::int32_t{2}};
  auto reply =
      co_await (engine.query(bulk, range, kReplyLimit) && resolve_after(requests, bulk, 120ms));
  co_return reply;
}

// `count` queries of the mixer of tracks 0 to count - 1, all started before
// any is awaited; their results in track order.
asio::awaitable<std::vector<QueryResult>> many_at_once(LiveQuery& engine, std::int32_t count) {
  auto executor = co_await asio::this_coro::executor;
  // Slots start empty and are filled by track number, so the order in which the queries finish
  // does not matter.
  std::vector<std::optional<QueryResult>> results(static_cast<std::size_t>(count));
  // Used as a signal: it never runs out by itself, and the last query to finish cancels it.
  // Cancelling ends the wait with an error code, which as_tuple returns instead of throwing.
  asio::steady_timer all_done(executor, asio::steady_timer::time_point::max());
  std::int32_t remaining = count;
  // Captures locals by reference. That holds because this coroutine stays suspended until the last
  // ask has stored its result.
  auto ask = [&](std::int32_t track) -> asio::awaitable<void> {
    const Args key{track};
    results[static_cast<std::size_t>(track)] = co_await engine.query(kMixer, key, kReplyLimit);
    if (--remaining == 0) all_done.cancel();
  };
  for (std::int32_t track = 0; track < count; ++track)
    asio::co_spawn(executor, ask(track), asio::detached);
  (void)co_await all_done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  std::vector<QueryResult> in_order;
  // Each slot is filled by now, since the count reaches zero only after the last store.
  for (auto& result : results) in_order.push_back(std::move(*result));
  co_return in_order;
}

// Queries of every state when the engine closes: an owner and one joined to
// it, another owner, one retrying a busy bulk address, and one asked after
// the close.
asio::awaitable<std::vector<QueryResult>> closed_while_waiting(LiveQuery& engine,
                                                               std::string bulk) {
  const Args key{std::int32_t{0}};
  const Args other{std::int32_t{1}};
  const Args range{std::int32_t{0}, std::int32_t{2}};
  // The closure is kept in a named local because its coroutine reads the captures after it has
  // been suspended.
  auto close_then_ask = [&]() -> asio::awaitable<QueryResult> {
    // The others have started (each runs until its first wait); this goes after them.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // No wait lies between the close and the next query, so that query certainly meets a closed
    // engine.
    engine.close();
    co_return co_await engine.query(kMixer, key, kReplyLimit);
  };
  // Operands start from left to right: the second has the first one's key and joins it, the third
  // has its own key. The fourth is busy only if the caller has already registered the bulk
  // address.
  auto [owner, joined, another, busy, later] =
      co_await (engine.query(kMixer, key, kReplyLimit) && engine.query(kMixer, key, kReplyLimit) &&
                engine.query(kMixer, other, kReplyLimit) &&
                engine.query(bulk, range, kReplyLimit) && close_then_ask());
  co_return std::vector<QueryResult>{owner, joined, another, busy, later};
}

// The io_context is declared first and so destroyed last, after the socket and engine that use its
// executor.
struct Query : ::testing::Test {
  asio::io_context io;
  FakeConnector fake;
  requests::RequestsHandle requests = std::make_shared<common::Guarded<requests::RequestTable>>(
      std::in_place, testing::test_addresses());
  socket::SocketHandle socket;
  std::shared_ptr<LiveQuery> engine;

  void SetUp() override { connect(fake.port()); }
  // May be called again to change the remote port: socket and engine are replaced, the table is
  // kept. An earlier receive loop holds its own handles, so it stays valid.
  void connect(std::uint16_t remote) {
    socket = socket::OscSocket::bind_to(io.get_executor(), 0, remote).value();
    // The socket was bound to port 0, which lets the system choose, so the fake can learn the port
    // only now.
    fake.set_peer(socket->local_port());
    engine = std::make_shared<LiveQuery>(io.get_executor(), socket, requests);
    asio::co_spawn(io, resolve_replies(socket, requests), asio::detached);
  }
  QueryResult ask(std::string address, Args args, std::chrono::nanoseconds timeout = kReplyLimit) {
    return run_task(io, engine->query(std::move(address), std::move(args), timeout));
  }
  std::size_t pending() { return requests->lock().value()->pending_count(); }
  // Echoes the key then answers with fixed values, optionally late or foreign.
  void answer_mixer(std::chrono::milliseconds delay = 0ms, bool foreign = false) {
    // Captures by copy, since the responder is called after answer_mixer has returned.
    fake.set_responder([=](const Message& m) {
      std::vector<Reply> out;
      if (m.address != kMixer) return out;
      // Echoes one argument and appends the fixed values: a query for track 3 is answered with 3,
      // 0.5, "Bass".
      Reply r = Reply::of(answer(m, 1, {0.5f, std::string("Bass")})).after(delay);
      if (foreign) r = std::move(r).foreign();
      out.push_back(std::move(r));
      return out;
    });
  }
};

TEST_F(Query, ReplyCarriesTheEchoedKeyFirst) {
  answer_mixer();
  auto reply = ask(kMixer, {std::int32_t{3}});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), (Args{std::int32_t{3}, 0.5f, std::string("Bass")}));
  EXPECT_EQ(pending(), 0u);
}

TEST_F(Query, IdenticalConcurrentQueriesShareOneDatagram) {
  // The delay keeps the first request pending while the other two register.
  answer_mixer(30ms);
  auto [a, b, c] = run_task(io, three_at_once(*engine));
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(b.value(), c.value());
  EXPECT_EQ(fake.count(kMixer), 1u);
}

// No responder is set, so the owner runs out after 100ms and its request is withdrawn, which
// closes the joined waiter too. The 20s bound leaves room for a slow machine yet stays below the
// joined query's own 30s.
TEST_F(Query, OwnerGivingUpEndsJoinedQueries) {
  auto started = std::chrono::steady_clock::now();
  auto [owner, joined] = run_task(io, owner_and_joined(*engine));
  EXPECT_EQ(owner.error(), QueryError::timeout());
  EXPECT_EQ(joined.error(), QueryError::timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "joined waited its own deadline";
  EXPECT_EQ(pending(), 0u);
}

TEST_F(Query, JoinedQueryGivingUpLeavesTheOwnerWaiting) {
  // The reply comes at 300ms, well after the joined query left at 50ms. Leaving must only unlink
  // its waiter; cancelling the request would end the owner as well.
  answer_mixer(300ms);
  auto [owner, joined] = run_task(io, owner_outlives_joined(*engine));
  EXPECT_EQ(joined.error(), QueryError::timeout());
  ASSERT_TRUE(owner.ok()) << "the owner still gets the reply after a joined query left";
  EXPECT_EQ(fake.count(kMixer), 1u);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(Query, ZeroTimeoutStillSendsThenWithdraws) {
  auto reply = ask(kMixer, {std::int32_t{1}}, 0ns);
  EXPECT_EQ(reply.error(), QueryError::timeout());
  EXPECT_EQ(pending(), 0u);
  // The message can reach the fake after the query has already returned, so this waits for it
  // instead of reading the count.
  EXPECT_TRUE(fake.wait_for_total(1));
}

TEST_F(Query, BusyBulkAddressRetriesUntilFreedOrDeadline) {
  const std::string bulk = "/live/track/get/mixer_data";
  // Registered directly in the table, so the address is taken though nothing was sent.
  auto poller_id = requests->lock().value()->register_request(
      bulk, {std::int32_t{0}, std::int32_t{4}}, common::system_clock()->steady_now());
  ASSERT_TRUE(poller_id.ok());
  // A query that never got to register ends as busy, not as a timeout, and sends nothing.
  EXPECT_EQ(ask(bulk, {std::int32_t{0}, std::int32_t{2}}, 120ms).error(), QueryError::busy());
  EXPECT_EQ(fake.total(), 0u);

  // Freed while the query retries: it registers anew and is answered.
  fake.set_responder([](const Message& m) {
    return std::vector<Reply>{Reply::of({m.address, Args(6, 0.5f)})};
  });
  auto reply = run_task(io, query_while_freed(*engine, requests, bulk));
  ASSERT_TRUE(reply.ok());
  // Six values show that the reply came from the fake; the one that freed the address was empty.
  EXPECT_EQ(reply->size(), 6u);
}

TEST_F(Query, RepliesFromAnotherPortAreNotTaken) {
  answer_mixer(0ms, /*foreign=*/true);
  EXPECT_EQ(ask(kMixer, {std::int32_t{2}}, 150ms).error(), QueryError::timeout());
  // The same key works again because the query that timed out left no entry to join.
  answer_mixer();
  EXPECT_TRUE(ask(kMixer, {std::int32_t{2}}).ok());
}

TEST_F(Query, FailedSendWithdrawsTheRequest) {
  connect(0);  // nothing can be sent to port 0
  auto reply = ask(kMixer, {std::int32_t{1}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, QueryError::Kind::Failed);
  EXPECT_FALSE(reply.error().text.empty());
  EXPECT_EQ(pending(), 0u);
  // Only a new request takes an id, joining does not. One step further therefore proves that the
  // failed request had left the table.
  auto before = requests->lock().value()->next_id();
  (void)ask(kMixer, {std::int32_t{1}});
  EXPECT_EQ(requests->lock().value()->next_id(), before + 1) << "registered anew";
}

// Each track is a key of its own, so no query joins another and 300 messages must arrive. All have
// been answered by the time the list is read, so it is complete.
TEST_F(Query, QueriesStartedTogetherLeaveInTheOrderTheyStarted) {
  answer_mixer();
  constexpr std::int32_t kCount = 300;
  auto results = run_task(io, many_at_once(*engine, kCount));
  auto sent = fake.received();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kCount));
  for (std::int32_t track = 0; track < kCount; ++track) {
    EXPECT_EQ(sent[static_cast<std::size_t>(track)].args, Args{track});
    const auto& result = results[static_cast<std::size_t>(track)];
    ASSERT_TRUE(result.ok()) << "track " << track;
    EXPECT_EQ(result.value().front(), Value{track});
  }
  EXPECT_EQ(pending(), 0u);
}

// many_at_once returns only when all 20 have ended, so one query missed by the failure would hold
// the test until its deadline.
TEST_F(Query, FailedSendsFailEveryQueryOfTheirTurn) {
  connect(0);
  for (const QueryResult& result : run_task(io, many_at_once(*engine, 20))) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, QueryError::Kind::Failed);
  }
  EXPECT_EQ(pending(), 0u);
}

// At quit nothing waits out its deadline: every query ends at once with the
// quitting failure, its request leaves the table, and a later one is not sent.
TEST_F(Query, ClosingEndsEveryQueryAndRefusesLaterOnes) {
  // The poller's read keeps the bulk address taken, which puts one of the queries into its retry
  // state.
  const std::string bulk = "/live/track/get/mixer_data";
  ASSERT_TRUE(requests->lock()
                  .value()
                  ->register_request(bulk, {std::int32_t{0}, std::int32_t{4}},
                                     common::system_clock()->steady_now())
                  .ok());
  const auto started = std::chrono::steady_clock::now();
  const std::vector<QueryResult> results = run_task(io, closed_while_waiting(*engine, bulk));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kReplyLimit / 2) << "a query waited";
  for (const QueryResult& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), QueryError::failed(std::string(common::kQuittingMessage)));
  }
  // This entry was registered in the table without the engine, so closing the engine must leave it
  // alone.
  EXPECT_EQ(pending(), 1u) << "only the poller's own read is left";
  const std::size_t sent = fake.total();
  EXPECT_EQ(ask(kMixer, {std::int32_t{2}}).error().text, common::kQuittingMessage);
  EXPECT_EQ(fake.total(), sent) << "nothing more is sent";
}

TEST_F(Query, PoisonedTableAndProgrammingErrorsFail) {
  // An address without an arity entry is refused at registration, before anything is sent.
  EXPECT_EQ(ask("/live/song/get/nothing", {}).error().kind, QueryError::Kind::Failed);
  // From here the lock yields an error, so pending(), which takes its value unchecked, cannot be
  // used in this test.
  requests->mark_poisoned();
  EXPECT_EQ(ask(kMixer, {std::int32_t{1}}).error(),
            QueryError::failed("request table lock poisoned"));
  EXPECT_EQ(fake.total(), 0u);
}

}  // namespace
}  // namespace osc::query
