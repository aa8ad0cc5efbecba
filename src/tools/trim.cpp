/*
 * Words the reasons given when placements or notes are cut. The limit is spliced in from its
 * constant, so changing that changes the text; omitted is printed as given, even 0.
 */
#include "tools/trim.hpp"

namespace tools::trim_detail {

std::string arrangement_trim_reason(std::uint64_t omitted) {
  return "model_output_truncated_to_first_" + std::to_string(arrangement_placement_limit) +
         "_arrangement_clips: omitted " + std::to_string(omitted) +
         " later placements; narrow start_beats/end_beats or request a track with its "
         "next_clip_index as clip_offset";
}

std::string notes_trim_reason(std::uint64_t omitted) {
  return "model_output_limited_to_" + std::to_string(note_limit) + "_notes: omitted " +
         std::to_string(omitted) + " later notes";
}

}  // namespace tools::trim_detail
