#pragma once

// The mixer cut to the model's budget.

#include <cstdint>
#include <optional>

#include "tools/mixer/records.hpp"

namespace tools::mixer {

// Whole tracks, in order, until the first that does not fit; it and every
// later track are left out. Answers that first left-out track's index, or
// nothing when all fit.
std::optional<std::int64_t> trim_for_model(MixerMap& map);

}  // namespace tools::mixer
