#pragma once

// The arrangement placements cut to the model's budget.

#include <optional>
#include <string>
#include <vector>

#include "tools/arrangement/records.hpp"

namespace tools::arrangement {

// The first 512 placements over all tracks, in track order. A track cut short
// gets `truncated` and `next_clip_index` at its first left-out placement's
// index; later tracks lose all theirs. Answers the text of what was left out,
// or nothing.
std::optional<std::string> trim_for_model(std::vector<TrackArrangement>& tracks);

}  // namespace tools::arrangement
