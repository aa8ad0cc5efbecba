#pragma once

// The bound on calls of one kind that the page may send many of at once: at
// most `width` run at once and at most `backlog` more wait for a place, in
// the order they came; a call beyond those is refused at once with its
// owner's refusal text. However many the page sends, the memory the calls
// hold stays bounded. When the queue drains after a burst, the owner's
// give-back returns the memory the burst's calls freed to the system.
//
// At quit the queue is closed while the runtime still runs: every waiting
// call is answered at once with kQuittingMessage and so is every later one,
// so that no wait outlives the runtime its task runs on.

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace common {

struct QueueBound {
  std::size_t width;    // calls running at once
  std::size_t backlog;  // calls waiting beyond them
};

// What the queue does with the memory a burst freed: once the last admitted
// call ends and at least `after_calls` calls ended since the last time,
// `give_back` runs (none: nothing is given back).
struct MemoryGiveBack {
  std::function<void()> give_back;
  std::size_t after_calls = 0;
};

class BoundedQueue {
 public:
  // A place in the queue, held while alive; the call runs while it holds it.
  class [[nodiscard]] Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place();

   private:
    friend class BoundedQueue;
    Place(BoundedQueue* owner, bool running) : owner_(owner), running_(running) {}
    BoundedQueue* owner_;
    bool running_;  // holds one of the `width` running places
  };

  BoundedQueue(QueueBound bound, std::string refusal, MemoryGiveBack memory = {});
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // A running place once one is free; the refusal at once when the backlog is
  // full; kQuittingMessage once the queue is closed (at once, or when the
  // close ends the wait).
  asio::awaitable<Result<Place, std::string>> enter();

  // For calls that already run one after another where their owner puts them
  // (a strand, whose one running call is the `width` of 1): a place at once,
  // counted against width + backlog until the call ends, without waiting for a
  // running place; the refusal at once when the backlog is full. A queue's
  // calls take their places in one of the two ways.
  Result<Place, std::string> admit();

  // Ends every wait in enter() with kQuittingMessage and refuses every later
  // call the same way; places already held stay valid. Any thread; idempotent.
  void close();

  const std::string& refusal() const { return refusal_; }
  // Calls holding a running place now, and calls admitted (running or waiting).
  std::size_t running() const { return running_.load(); }
  std::size_t admitted() const { return admitted_.load(); }

 private:
  bool try_admit();
  void leave(bool running);

  const QueueBound bound_;
  const std::string refusal_;
  const MemoryGiveBack memory_;
  // One message per free running place: a call takes one out (waiting while
  // there is none, in the order the calls came) and puts it back when it
  // ends. Closing the channel ends the waits.
  asio::experimental::concurrent_channel<void(std::error_code, int)> places_;
  // Set once by close(), on any thread.
  std::atomic<bool> closed_{false};
  // Changed by every task that enters or leaves, on any thread.
  std::atomic<std::size_t> admitted_{0};
  std::atomic<std::size_t> running_{0};
  // Calls ended since memory was last given back.
  std::atomic<std::size_t> ended_since_give_back_{0};
};

}  // namespace common
