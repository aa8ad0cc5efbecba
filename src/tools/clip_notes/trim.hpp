#pragma once

// The notes cut to the model's budget.

#include <optional>
#include <string>
#include <vector>

#include "tools/clip_notes/note.hpp"

namespace tools::clip_notes {

// The first 1,024 notes. Answers the text of what was left out, or nothing.
std::optional<std::string> trim_for_model(std::vector<Note>& notes);

}  // namespace tools::clip_notes
