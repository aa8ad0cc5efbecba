/*
 * Sets up the common bounded queue for tool calls with its two limits, its refusal text and the
 * hook that gives back memory.
 */
#include "tools/dispatch/call_queue.hpp"

#include "platform/memory.hpp"

namespace tools {

std::string too_many_calls_reason() {
  return "too_many_calls: more tool calls are waiting than Kelvara takes at once; call again once "
         "the earlier ones have answered";
}

ToolCallQueue::ToolCallQueue(std::size_t width, std::size_t backlog)
    : common::BoundedQueue({width, backlog}, too_many_calls_reason(),
                           {platform::give_back_free_memory, width}) {}

}  // namespace tools
