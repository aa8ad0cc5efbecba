#pragma once

// What the arrangement reader reads of each track's timeline. Plain records,
// so that the budget trims can take them without linking the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools::arrangement {

// A clip's loop in its own beats; start is before end.
struct LoopRegion {
  double start_beats = 0.0;
  double end_beats = 0.0;
  bool operator==(const LoopRegion&) const = default;
};

// One clip placed on a track's arrangement timeline.
struct ArrangementClip {
  std::int32_t index = 0;           // its place in the track's list, from 0
  std::optional<std::string> name;  // fenced; absent when empty
  double start_beats = 0.0;         // on the song timeline
  double length_beats = 0.0;        // end minus start on the timeline
  bool muted = false;
  bool is_midi = false;
  std::optional<LoopRegion> loop_region;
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

// What identifies one arrangement clip, read before and after its notes.
struct ArrangementClipIdentity {
  std::optional<std::string> name;  // fenced; absent when empty
  double start_beats = 0.0;
  double length_beats = 0.0;
  bool muted = false;
  bool is_midi = false;
  std::optional<LoopRegion> loop_region;
};

// Equal fields; numbers compared as numbers, so a NaN never equals.
bool same_identity(const ArrangementClipIdentity& a, const ArrangementClipIdentity& b);

}  // namespace tools::arrangement
