#pragma once

// Identifiers of note window queries. The notes address keys its replies by
// the identifier too, so two reads of the same window never share a reply.
// The identifier travels as a 32-bit OSC int and must come back non-negative,
// so the counter wraps below 2^31.

#include <atomic>
#include <cstdint>

namespace tools::clip_notes::next_window_id {

// Process-wide; starts at 0.
extern std::atomic<std::uint32_t> NEXT;

// The current value (wrapped below 2^31), advancing the counter by one.
std::int32_t take();

}  // namespace tools::clip_notes::next_window_id
