#include "osc/query.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace osc::query {
namespace {

constexpr std::string_view kPoisoned = "request table lock poisoned";

}  // namespace

LiveQuery::LiveQuery(socket::SocketHandle socket, requests::RequestsHandle requests,
                     std::shared_ptr<const common::Clock> clock)
    : socket_(std::move(socket)), requests_(std::move(requests)), clock_(std::move(clock)) {}

asio::awaitable<QueryResult> LiveQuery::query(std::string address, Args args,
                                              std::chrono::nanoseconds timeout) {
  using Kind = requests::RegisterOutcome::Kind;

  const common::SteadyTime deadline = clock_->steady_now() + timeout;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);

  requests::RegisterOutcome outcome;
  requests::ReplyReceiver receiver;
  for (;;) {
    {
      auto locked = requests_->lock();
      if (!locked.ok()) co_return common::err(QueryError::failed(std::string(kPoisoned)));
      auto registered = locked.value()->register_request(address, args, clock_->steady_now());
      if (!registered.ok()) co_return common::err(QueryError::failed(registered.error()));
      outcome = registered.value();
      // Watch under the same hold so the reply cannot slip by unseen.
      if (outcome.kind != Kind::Busy) receiver = locked.value()->watch(outcome.id, executor);
    }
    if (outcome.kind != Kind::Busy) break;
    if (clock_->steady_now() >= deadline) co_return common::err(QueryError::busy());
    timer.expires_after(kBusyRetry);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

  const bool owner = outcome.kind == Kind::New;
  auto withdraw = [&]() -> std::optional<QueryError> {
    auto locked = requests_->lock();
    if (!locked.ok()) return QueryError::failed(std::string(kPoisoned));
    locked.value()->cancel(address, args, outcome.id);
    return std::nullopt;
  };

  if (owner) {
    auto sent = co_await socket_->send(address, args);
    if (!sent.ok()) {
      withdraw();
      co_return common::err(QueryError::failed(sent.error()));
    }
  }

  // A reply already delivered is taken even when no time is left.
  std::optional<Args> reply;
  receiver->try_receive([&](asio::error_code ec, Args values) {
    if (!ec) reply = std::move(values);
  });
  auto left = deadline - clock_->steady_now();
  if (!reply && left > std::chrono::nanoseconds::zero()) {
    // The deadline cancels the wait on this task's own channel; the reply
    // and the deadline race without a lock.
    timer.expires_after(left);
    timer.async_wait([receiver](asio::error_code ec) {
      if (!ec) receiver->cancel();
    });
    auto [ec, values] =
        co_await receiver->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    timer.cancel();
    if (!ec) reply = std::move(values);
  }
  if (reply) co_return std::move(*reply);

  // Deadline passed or the request ended elsewhere. The owner withdraws it,
  // which wakes every task that joined.
  if (owner) {
    if (auto failed = withdraw()) co_return common::err(*failed);
  }
  co_return common::err(QueryError::timeout());
}

}  // namespace osc::query
