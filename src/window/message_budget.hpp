#pragma once

// The bound on the bytes held for the page's calls received and not yet
// answered (window/bridge.hpp, kPendingMessageBytes). A call takes a charge
// before its message is parsed and gives it back when it is answered; the
// charge is a value that gives itself back when dropped, so a call that ends
// on any path, answered or dropped, never keeps its bytes counted.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace window {

class MessageBudget {
  struct State;

 public:
  // Bytes held for one call, from its charge until it is released or dropped.
  class Charge {
   public:
    Charge(Charge&& other) noexcept;
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    ~Charge() { release(); }

    // Counts `bytes` in all, when more than now: what the parsed call holds
    // is known only once it is parsed, and it is kept whatever the sum.
    void grow_to(std::size_t bytes);
    // Gives the bytes back; later calls do nothing.
    void release();
    std::size_t bytes() const { return bytes_; }

   private:
    friend class MessageBudget;
    Charge(std::shared_ptr<State> state, std::size_t bytes)
        : state_(std::move(state)), bytes_(bytes) {}
    std::shared_ptr<State> state_;
    std::size_t bytes_ = 0;
  };

  // `give_back` runs when the sum falls back to zero after it had risen past
  // `give_back_above` since the last time: a burst of large messages leaves
  // the allocator holding their memory otherwise.
  explicit MessageBudget(std::size_t limit, std::function<void()> give_back = nullptr,
                         std::size_t give_back_above = 32u << 20);

  // A charge of `bytes`, or none when the sum would pass the limit. A call
  // alone is always admitted: one message is bounded on its own.
  std::optional<Charge> charge(std::size_t bytes);

  // The bytes counted now; any thread.
  std::size_t pending() const;
  std::size_t limit() const;

 private:
  // Shared with every charge, so a late answer after the bridge is gone
  // still gives back to something that exists.
  struct State {
    State(std::size_t limit, std::function<void()> give_back, std::size_t give_back_above)
        : limit(limit), give_back(std::move(give_back)), give_back_above(give_back_above) {}
    const std::size_t limit;
    const std::function<void()> give_back;
    const std::size_t give_back_above;
    mutable std::mutex mutex;
    std::size_t pending = 0;  // guarded by mutex
    std::size_t peak = 0;     // since the last give-back; guarded by mutex
    void add(std::size_t bytes);
    void remove(std::size_t bytes);
  };
  std::shared_ptr<State> state_;
};

}  // namespace window
