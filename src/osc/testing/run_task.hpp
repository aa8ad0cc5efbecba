#pragma once

// Runs one coroutine to completion on a test's io_context; tasks spawned
// earlier on the same context (a receive loop) keep running meanwhile and
// resume on the next call.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <future>
#include <optional>

#include <asio/detached.hpp>

namespace osc::testing {

inline void run_task(asio::io_context& io, asio::awaitable<void> task) {
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
}

template <class T>
T run_task(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  run_task(io, [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(inner));
  }(std::move(task), result));
  return std::move(*result);
}

// Runs a coroutine on another thread's executor (a Runtime) and waits for it.
template <class Executor, class T>
T block_on(const Executor& executor, asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      executor,
      [](asio::awaitable<T> inner, std::promise<T>& out) -> asio::awaitable<void> {
        out.set_value(co_await std::move(inner));
      }(std::move(task), promise),
      asio::detached);
  return future.get();
}

}  // namespace osc::testing
