#pragma once

// The bound on tool calls: at most `width` run at once and at most `backlog`
// more wait for a place, in the order they came; a call beyond those is
// refused at once. The page sends all calls of a round together, so however
// many it sends, the memory the calls hold stays bounded. When the queue
// drains after a burst, the memory the calls freed goes back to the system.

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tools {

// Calls running at once, and calls waiting beyond them. A round of the model
// asks for a handful of calls; these leave room for several rounds' worth.
inline constexpr std::size_t kToolCallWidth = 8;
inline constexpr std::size_t kToolCallBacklog = 56;

// The missing reason of a refused call.
std::string too_many_calls_reason();

class ToolCallQueue {
 public:
  // A place in the queue, held while alive; the call runs while it holds it.
  class [[nodiscard]] Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place();

   private:
    friend class ToolCallQueue;
    explicit Place(ToolCallQueue* owner) : owner_(owner) {}
    ToolCallQueue* owner_;
  };

  explicit ToolCallQueue(std::size_t width = kToolCallWidth,
                         std::size_t backlog = kToolCallBacklog);
  ToolCallQueue(const ToolCallQueue&) = delete;
  ToolCallQueue& operator=(const ToolCallQueue&) = delete;

  // A place once one is free; none at once when the backlog is full.
  asio::awaitable<std::optional<Place>> enter();

  // Calls running now, and calls admitted (running or waiting).
  std::size_t running() const { return running_.load(); }
  std::size_t admitted() const { return admitted_.load(); }

 private:
  void leave();

  const std::size_t width_;
  const std::size_t backlog_;
  // One message per running call: a call waits to put its message in while
  // the channel is full, and takes one out when it ends.
  asio::experimental::concurrent_channel<void(std::error_code, int)> places_;
  // Changed by every task that enters or leaves, on any thread.
  std::atomic<std::size_t> admitted_{0};
  std::atomic<std::size_t> running_{0};
  // Calls ended since memory was last given back.
  std::atomic<std::size_t> ended_since_give_back_{0};
};

}  // namespace tools
