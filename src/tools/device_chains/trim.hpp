#pragma once

// The device chains cut to the model's budget.

#include "tools/device_chains/records.hpp"

namespace tools::device_chains {

// Each track keeps its leading device labels while they fit; at the first
// that does not, `next_device_offset` becomes `device_offset` plus the number
// kept and `truncated` becomes true. The flags beside the labels are cut with
// them. Answers whether any device was left out.
bool trim_for_model(ChainMap& map);

}  // namespace tools::device_chains
