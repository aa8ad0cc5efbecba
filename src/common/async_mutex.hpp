#pragma once

// A mutex for coroutines: waiting for it suspends the task instead of
// blocking a worker thread, so it may be held across a network wait (a plain
// std::mutex must not be, since the task may resume on another thread).
// Waiters are served in the order they asked.
//
// Built on a concurrent channel holding one message while the lock is free:
// taking the lock takes the message out, releasing it puts it back, and a
// second taker waits until it is back.
//
// At quit the mutex is closed while the runtime still runs: every waiting
// lock() and every later one throws QuittingError, so that no wait outlives
// the runtime its task runs on.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "common/quitting.hpp"

namespace common {

class AsyncMutex {
 public:
  // Held while alive; releases on destruction (every way out of a scope).
  class [[nodiscard]] Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Lock() { release(); }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }
    bool held() const { return owner_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Lock(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_ = nullptr;
  };

  // The executor only serves the channel's own bookkeeping: a waiting task
  // resumes on its own executor.
  explicit AsyncMutex(asio::any_io_executor executor = asio::system_executor())
      : slot_(std::move(executor), 1) {
    slot_.try_send(std::error_code{}, 0);
  }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Throws QuittingError once the mutex is closed.
  asio::awaitable<Lock> lock() {
    auto [closed, token] =
        co_await slot_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (closed) throw QuittingError();
    co_return Lock(this);
  }

  // The lock when nobody holds it, none otherwise (and once closed); never waits.
  std::optional<Lock> try_lock() {
    if (!slot_.try_receive([](std::error_code, int) {})) return std::nullopt;
    return Lock(this);
  }

  // Ends every waiting lock() with QuittingError, and every later one at
  // once; a lock held stays held. Any thread; idempotent.
  void close() { slot_.close(); }

 private:
  void unlock() { slot_.try_send(std::error_code{}, 0); }

  // (The int only keeps the signature apart from a lone error code.)
  asio::experimental::concurrent_channel<void(std::error_code, int)> slot_;
};

// A value that only the holder of its AsyncMutex reads or changes.
template <class T>
class AsyncGuarded {
 public:
  class [[nodiscard]] Access {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    void release() { lock_.release(); }

   private:
    friend class AsyncGuarded;
    Access(AsyncMutex::Lock lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncMutex::Lock lock_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncGuarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncGuarded() = default;

  asio::awaitable<Access> lock() { co_return Access(co_await mutex_.lock(), &value_); }
  void close() { mutex_.close(); }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace common
