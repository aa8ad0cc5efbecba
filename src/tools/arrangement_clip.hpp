#pragma once

// One arrangement clip as the connector describes it, in arrangement pages
// and in a clip's identity: name (string, may be empty), start, end (numbers),
// muted, is_midi, looping (flags), loop start, loop end (numbers, read only
// when looping). The arrangement reader lists clips this way; the arrangement
// notes read a clip's identity before and after its notes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "osc/value.hpp"
#include "tools/reply_elements.hpp"

namespace tools {

inline constexpr std::size_t kArrangementClipElements = 8;
// muted, is_midi and looping: a boolean, or an int where any value but 0
// means true.
inline constexpr FlagRule kArrangementFlagRule = FlagRule::BoolOrNonZeroInt;

// A clip's loop in its own beats; start is before end.
struct LoopRegion {
  double start_beats = 0.0;
  double end_beats = 0.0;
  bool operator==(const LoopRegion&) const = default;
};

struct ArrangementClipIdentity {
  std::optional<std::string> name;  // fenced; absent when empty
  double start_beats = 0.0;         // on the song timeline
  double length_beats = 0.0;        // end minus start on the timeline
  bool muted = false;
  bool is_midi = false;
  std::optional<LoopRegion> loop_region;
};

// Equal fields; numbers compared as numbers, so a NaN never equals.
bool same_identity(const ArrangementClipIdentity& a, const ArrangementClipIdentity& b);

// `elements` starts at the name; the loop ends must be present when looping.
// Nothing when a clip's start is not before its end, or its loop's.
std::optional<ArrangementClipIdentity> decode_arrangement_clip(
    std::span<const osc::Value> elements);

}  // namespace tools
