#pragma once

// A small structural sketch of a large value: enough for someone reading a
// report to see what a tool answered (its scalar members, which tracks, what
// was missing) when the whole value is too big to keep.

#include <cstddef>

#include "common/json.hpp"

namespace trace {

// Sketches `value`, visiting at most `budget` values; the budget is shared by
// the whole sketch and is decremented as values are visited.
common::Json recovery_evidence(const common::Json& value, std::size_t& budget);

}  // namespace trace
