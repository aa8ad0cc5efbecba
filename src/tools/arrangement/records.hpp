#pragma once

// What the arrangement reader reads of each track's timeline. Plain records,
// so that the budget trims can take them without linking the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/arrangement_clip.hpp"

namespace tools::arrangement {

// One clip placed on a track's arrangement timeline: what identifies it, and
// its place in the track's list, from 0.
struct ArrangementClip : ArrangementClipIdentity {
  std::int32_t index = 0;
};

struct TrackArrangement {
  std::int32_t track = 0;
  std::vector<ArrangementClip> clips;
  bool truncated = false;                        // the timeline continues past the clips listed
  std::optional<std::uint64_t> next_clip_index;  // only when truncated
  bool changed = false;                          // the timeline changed while it was read
};

struct ArrangementMap {
  std::vector<TrackArrangement> tracks;
  std::vector<std::int32_t> missing;         // tracks whose read failed
  std::vector<std::int32_t> changed_tracks;  // for the reason text only
};

}  // namespace tools::arrangement
