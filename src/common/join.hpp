#pragma once

// Start a task now and wait for it later: a reader that spans many tracks
// starts every track's task at once, then collects them in track order, so
// replies may arrive in any order while the results stay ordered.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/result.hpp"

namespace common {

namespace join_detail {

template <class T>
struct State {
  explicit State(const asio::any_io_executor& executor) : done(executor, 1) {}
  // Written once by the task before it signals `done`; read by the joiner after.
  std::optional<T> value;
  std::exception_ptr failure;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
};

template <class T>
asio::awaitable<void> run_into(std::shared_ptr<State<T>> state, asio::awaitable<T> task) {
  try {
    state->value.emplace(co_await std::move(task));
  } catch (...) {
    state->failure = std::current_exception();
  }
  state->done.try_send(asio::error_code{}, true);
}

}  // namespace join_detail

// A started task whose outcome can be awaited once.
template <class T>
class Joinable {
 public:
  // The task's value, or the exception it ended with.
  asio::awaitable<Result<T, std::exception_ptr>> join() {
    auto state = std::move(state_);
    if (!state) co_return err(std::make_exception_ptr(std::logic_error("task joined twice")));
    auto [ec, signalled] =
        co_await state->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || !signalled) co_return err(std::make_exception_ptr(std::system_error(ec)));
    if (state->failure) co_return err(state->failure);
    co_return std::move(*state->value);
  }

 private:
  template <class U>
  friend Joinable<U> spawn_joinable(const asio::any_io_executor& executor, asio::awaitable<U> task);
  explicit Joinable(std::shared_ptr<join_detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<join_detail::State<T>> state_;
};

// Starts `task` on `executor` at once. The task keeps running even if nobody
// joins it; its outcome is then dropped.
template <class T>
Joinable<T> spawn_joinable(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  auto state = std::make_shared<join_detail::State<T>>(executor);
  asio::co_spawn(executor, join_detail::run_into<T>(state, std::move(task)), asio::detached);
  return Joinable<T>(std::move(state));
}

}  // namespace common
