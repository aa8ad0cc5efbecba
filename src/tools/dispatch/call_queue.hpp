#pragma once

// The bound on tool calls: at most `width` run at once and at most `backlog`
// more wait for a place, in the order they came; a call beyond those is
// refused at once. The page sends all calls of a round together, so however
// many it sends, the memory the calls hold stays bounded. When the queue
// drains after a burst, the memory the calls freed goes back to the system.

#include <cstddef>
#include <string>

#include "common/bounded_queue.hpp"

namespace tools {

// Calls running at once, and calls waiting beyond them. A round of the model
// asks for a handful of calls; these leave room for several rounds' worth.
inline constexpr std::size_t kToolCallWidth = 8;
inline constexpr std::size_t kToolCallBacklog = 56;

// The missing reason of a refused call.
std::string too_many_calls_reason();

// Refuses with too_many_calls_reason(); gives memory back when the queue
// drains after at least `width` calls.
class ToolCallQueue : public common::BoundedQueue {
 public:
  explicit ToolCallQueue(std::size_t width = kToolCallWidth,
                         std::size_t backlog = kToolCallBacklog);
};

}  // namespace tools
