#pragma once

// A value behind a mutex that can be left poisoned: when a task fails (throws)
// while holding the lock, the value may be half-changed, so every later lock()
// answers Poisoned instead of handing it out. Callers decide what to skip or
// which default to answer; nothing repairs a poisoned lock.
//
// Hold a Locked only to read or change the value, never across a co_await.

#include <atomic>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/result.hpp"

namespace common {

struct LockPoisoned {
  bool operator==(const LockPoisoned&) const = default;
};

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Locked& operator=(Locked&&) = delete;
    Locked(const Locked&) = delete;

    ~Locked() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // Marks the value as left inconsistent by a failure that did not throw.
    void poison() { owner_->poisoned_ = true; }

   private:
    friend class Guarded;
    explicit Locked(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Result<Locked, LockPoisoned> lock() {
    Locked locked(this);
    if (poisoned_) return err(LockPoisoned{});
    return locked;
  }

  // Runs f with the value under the lock; Poisoned when the lock is poisoned.
  template <class F>
  auto with(F&& f) -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, Unit,
                                                std::invoke_result_t<F, T&>>,
                             LockPoisoned> {
    auto locked = lock();
    if (!locked.ok()) return err(LockPoisoned{});
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(*locked.value());
      return Unit{};
    } else {
      return f(*locked.value());
    }
  }

  bool poisoned() const { return poisoned_; }

  // For tests and for failures detected outside a Locked scope.
  void mark_poisoned() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace common
