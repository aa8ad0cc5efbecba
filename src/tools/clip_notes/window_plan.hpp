#pragma once

// The windows of beats in which a clip's notes are read.

#include <cstdint>
#include <vector>

#include "osc/budget.hpp"

namespace tools::clip_notes {

using NoteWindow = osc::budget::NoteWindow;

// The budget's windows for `note_count` notes over `span` beats, each moved
// to begin at `low`: (s, w) becomes (s + low, (s + w + low) - (s + low)),
// all in single precision.
std::vector<NoteWindow> plan_note_windows(std::uint32_t note_count, float span, float low);

}  // namespace tools::clip_notes
