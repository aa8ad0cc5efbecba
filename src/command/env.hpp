#pragma once

// What a command body may use besides its arguments: the runtime, the clock,
// and the shared objects that start-up registered, found by their type. Each
// area registers its own handle type (a shared pointer to its guarded state,
// or a small struct of them), so a body reaches exactly what its area owns
// and no area has to know the others.

#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "common/clock.hpp"
#include "common/runtime.hpp"

namespace command {

class Env {
 public:
  Env(common::Runtime& runtime, std::shared_ptr<const common::Clock> clock)
      : runtime_(runtime), clock_(std::move(clock)) {}
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  common::Runtime& runtime() const { return runtime_; }
  const std::shared_ptr<const common::Clock>& clock() const { return clock_; }

  // Registers `object` under its type, replacing an earlier one. Start-up
  // registers on the main thread; bodies find from any thread.
  template <class T>
  void provide(T object) {
    auto held = std::make_shared<const T>(std::move(object));
    std::lock_guard lock(mutex_);
    registered_[std::type_index(typeid(T))] = std::move(held);
  }

  // A copy of the object registered under T, or nothing when start-up never
  // registered one (the body answers `not_registered`).
  template <class T>
  std::optional<T> find() const {
    std::shared_ptr<const void> held;
    {
      std::lock_guard lock(mutex_);
      const auto found = registered_.find(std::type_index(typeid(T)));
      if (found == registered_.end()) return std::nullopt;
      held = found->second;
    }
    return *static_cast<const T*>(held.get());
  }

  // Forgets the object registered under T (tests of a missing object).
  template <class T>
  void forget() {
    std::lock_guard lock(mutex_);
    registered_.erase(std::type_index(typeid(T)));
  }

 private:
  common::Runtime& runtime_;
  const std::shared_ptr<const common::Clock> clock_;
  mutable std::mutex mutex_;
  // Written by start-up on the main thread, read by bodies on any thread.
  std::unordered_map<std::type_index, std::shared_ptr<const void>> registered_;
};

}  // namespace command
