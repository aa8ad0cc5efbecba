/*
 * Shortens the note list in place and words a notice only when something was cut.
 */
#include "tools/clip_notes/trim.hpp"

#include <cstdint>

#include "tools/trim.hpp"

namespace tools::clip_notes {

std::optional<std::string> trim_for_model(std::vector<Note>& notes) {
  if (notes.size() <= note_limit) return std::nullopt;
  // Counted before the cut; afterwards the difference would be 0.
  const std::uint64_t omitted = notes.size() - note_limit;
  keep_first(notes, note_limit);
  return "model_output_limited_to_" + std::to_string(note_limit) + "_notes: omitted " +
         std::to_string(omitted) + " later notes";
}

}  // namespace tools::clip_notes
