#pragma once

// The session clips cut to the model's budget.

#include "tools/clips/records.hpp"

namespace tools::clips {

// Each track keeps its leading clips while they fit; at the first that does
// not, its `next_slot` becomes that clip's slot. The budget carries over from
// track to track. Answers whether any clip was left out.
bool trim_for_model(ClipMap& map);

}  // namespace tools::clips
