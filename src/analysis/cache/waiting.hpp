#pragma once

// Waiting with a deadline on the asynchronous runtime: a value that another
// thread sends once, and a counting semaphore whose waiters give up at their
// deadline or when it is closed. Neither blocks a runtime thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace analysis::cache {

using Deadline = std::chrono::steady_clock::time_point;

// One value, sent once from any thread, awaited once.
template <class T>
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : channel_(executor, 1) {}

  void send(T value) { channel_.try_send(asio::error_code{}, std::optional<T>(std::move(value))); }

  // The value, or nothing when the deadline came first.
  asio::awaitable<std::optional<T>> wait_until(Deadline deadline) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto first = co_await (channel_.async_receive(tuple) || timer.async_wait(tuple));
    if (first.index() == 0) {
      auto [error, value] = std::get<0>(std::move(first));
      if (!error) co_return std::move(value);
    }
    co_return std::nullopt;
  }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)> channel_;
};

// Permits handed out first come, first served. Any thread may release. Once
// closed (the program is quitting) every waiter is let go without a permit at
// once and every later acquire too, so no wait outlives the runtime and no
// release wakes anyone.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : available_(permits) {}

  class Permit {
   public:
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_ != nullptr) owner_->release();
    }

   private:
    Semaphore* owner_;
  };

  // A permit, or nothing when the deadline passed first or the semaphore is
  // closed.
  asio::awaitable<std::optional<Permit>> acquire_until(Deadline deadline) {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return std::nullopt;
      if (available_ > 0) {
        --available_;
        co_return Permit(this);
      }
      waiters_.push_back(waiter);
    }
    co_await waiter->signal.wait_until(deadline);
    std::lock_guard lock(mutex_);
    // A grant that raced with the deadline or the close still counts.
    if (waiter->given) co_return Permit(this);
    waiter->gone = true;
    co_return std::nullopt;
  }

  // Lets every waiter go without a permit and refuses every later acquire.
  // Permits held meanwhile come back as usual. Any thread.
  void close() {
    std::deque<std::shared_ptr<Waiter>> waiting;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiting.swap(waiters_);
      for (auto& waiter : waiting) waiter->gone = true;
    }
    for (auto& waiter : waiting) waiter->signal.send(false);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : signal(executor) {}
    Signal<bool> signal;
    bool given = false;  // guarded by the semaphore's mutex
    bool gone = false;   // guarded by the semaphore's mutex
  };

  void release() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      while (!waiters_.empty() && !next) {
        next = std::move(waiters_.front());
        waiters_.pop_front();
        if (next->gone) next.reset();
      }
      if (!next) {
        ++available_;
        return;
      }
      next->given = true;
    }
    // Woken outside the lock: the waiter takes it again as it resumes.
    next->signal.send(true);
  }

  mutable std::mutex mutex_;
  std::size_t available_;                        // guarded by mutex_
  bool closed_ = false;                          // guarded by mutex_
  std::deque<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
};

}  // namespace analysis::cache
