/*
 * Cuts track timelines to one clip budget shared by all, spent in track order, and marks where
 * each shortened track continues.
 */
#include "tools/arrangement/trim.hpp"

#include <cstdint>

#include "tools/trim.hpp"

namespace tools::arrangement {

std::optional<std::string> trim_for_model(std::vector<TrackArrangement>& tracks) {
  std::size_t available = arrangement_placement_limit;
  std::uint64_t omitted = 0;
  for (TrackArrangement& track : tracks) {
    if (track.clips.size() <= available) {
      available -= track.clips.size();
      continue;
    }
    // Must run before keep_first, which drops this clip. It exists, because the track holds more
    // than `available` clips.
    track.next_clip_index = static_cast<std::uint64_t>(track.clips[available].index);
    track.truncated = true;
    omitted += track.clips.size() - available;
    keep_first(track.clips, available);
    // From here on a track with clips loses them all, while an empty one passes unmarked.
    available = 0;
  }
  if (omitted == 0) return std::nullopt;
  return "model_output_truncated_to_first_" + std::to_string(arrangement_placement_limit) +
         "_arrangement_clips: omitted " + std::to_string(omitted) +
         " later placements; narrow start_beats/end_beats or request a track with its "
         "next_clip_index as clip_offset";
}

}  // namespace tools::arrangement
