/*
 * Hands out query identifiers from one shared atomic counter.
 */
#include "tools/clip_notes/window_id.hpp"

namespace tools::clip_notes::next_window_id {

std::atomic<std::uint32_t> NEXT{0};

std::int32_t take() {
  // Relaxed order is enough: only the atomic increment matters, and no other data is published
  // through it.
  const std::uint32_t raw = NEXT.fetch_add(1, std::memory_order_relaxed);
  // Clearing the top bit turns a raw 0x80000000 into 0.
  return static_cast<std::int32_t>(raw & 0x7fff'ffffu);
}

}  // namespace tools::clip_notes::next_window_id
