/*
 * Shifts the budget's windows so that they cover the beats from a given offset.
 */
#include "tools/clip_notes/window_plan.hpp"

namespace tools::clip_notes {

std::vector<NoteWindow> plan_note_windows(std::uint32_t note_count, float span, float low) {
  auto windows = osc::budget::note_windows(note_count, span);
  for (auto& window : windows) {
    const float moved_start = window.start + low;
    // Both ends are computed before the window is overwritten, and the length follows from their
    // rounded values.
    const float moved_end = window.start + window.length + low;
    window = NoteWindow{moved_start, moved_end - moved_start};
  }
  return windows;
}

}  // namespace tools::clip_notes
