#pragma once

// Runs blocking installer work on a thread of its own and waits for it on the
// runtime without blocking a worker. A check or download that outlives its
// time limit is left to finish on its own thread (the installer's own request
// limit ends it) and its result is dropped.

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

namespace updates {

// The work's result, or none when `limit` passed first.
template <class T>
asio::awaitable<std::shared_ptr<T>> run_off_thread(std::function<T()> work,
                                                   std::chrono::milliseconds limit) {
  using Done = asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<T>)>;
  auto executor = co_await asio::this_coro::executor;
  auto done = std::make_shared<Done>(executor, 1);
  std::thread([done, work = std::move(work)]() mutable {
    auto result = std::make_shared<T>(work());
    done->try_send(asio::error_code{}, std::move(result));
  }).detach();

  asio::steady_timer timer(executor, limit);
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (done->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return nullptr;
  auto [error, result] = std::get<0>(std::move(first));
  if (error) co_return nullptr;
  co_return result;
}

}  // namespace updates
