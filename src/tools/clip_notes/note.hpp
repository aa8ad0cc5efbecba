#pragma once

// One MIDI note of a clip.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "osc/value.hpp"
#include "tools/musical_time.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clip_notes {

// A note's mute flag: a boolean, or an int where any value but 0 means true.
inline constexpr FlagRule kNoteMuteRule = FlagRule::BoolOrNonZeroInt;

struct Note {
  std::int32_t pitch = 0;
  std::string note;       // the pitch's name, ableton_note_name(pitch)
  double start = 0.0;     // in the clip's own beats
  double duration = 0.0;  // in beats
  double velocity = 0.0;
  bool mute = false;
  double probability = 1.0;  // 0 to 1
};

// The note as a JSON object; "probability" only when below 1; a number that is
// not finite is null.
common::Json note_json(const Note& note);

// Decodes the six-element groups of a notes window reply (the elements after
// its three leading ones): pitch, start, duration, velocity, mute,
// probability. Nothing when the count is not a multiple of six or any group is
// malformed.
std::optional<std::vector<Note>> decode_notes(std::span<const osc::Value> elements);

}  // namespace tools::clip_notes
