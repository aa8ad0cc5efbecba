#pragma once

// Runs blocking installer work on a thread of its own and waits for it on the
// runtime without blocking a worker. Work that outlives its time limit is left
// to finish on its own thread (the installer's own request limit ends it) and
// its result is dropped.
//
// The thread never holds an asio object: it hands its result over under a
// mutex and wakes the waiting task only while that task still waits, so it
// may outlive the task and even the runtime.

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace updates {

namespace detail {

template <class T>
struct Handoff {
  std::mutex mutex;
  std::optional<T> result;                // written by the work's thread
  asio::steady_timer* waiting = nullptr;  // set by the task only while it waits
  asio::any_io_executor executor;
};

}  // namespace detail

// The work's result, or none when `limit` passed first.
template <class T>
asio::awaitable<std::optional<T>> run_off_thread(std::function<T()> work,
                                                 std::chrono::milliseconds limit) {
  auto handoff = std::make_shared<detail::Handoff<T>>();
  handoff->executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(handoff->executor, limit);
  {
    std::lock_guard lock(handoff->mutex);
    handoff->waiting = &timer;
  }
  // Whatever ends this task (an answer, the limit, or the runtime going
  // away), the thread stops looking for the timer first.
  struct StopWaiting {
    detail::Handoff<T>& handoff;
    ~StopWaiting() {
      std::lock_guard lock(handoff.mutex);
      handoff.waiting = nullptr;
    }
  } stop_waiting{*handoff};

  std::thread([handoff, work = std::move(work)]() mutable {
    T value = work();
    std::lock_guard lock(handoff->mutex);
    handoff->result.emplace(std::move(value));
    if (handoff->waiting) {
      asio::post(handoff->executor, [handoff] {
        std::lock_guard lock(handoff->mutex);
        if (handoff->waiting) handoff->waiting->cancel();
      });
    }
  }).detach();

  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(handoff->mutex);
  handoff->waiting = nullptr;
  co_return std::move(handoff->result);
}

}  // namespace updates
