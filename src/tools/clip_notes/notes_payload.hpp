#pragma once

// The JSON the model reads for a list of notes: each note with its own keys,
// the note value of its duration ("dotted 1/8 note") and its position in the
// clip in bars, beats and sixteenths. And the JSON of a loop region, which the
// clip and arrangement readers share.

#include <optional>
#include <span>
#include <string>

#include "common/json.hpp"
#include "tools/clip_notes/note.hpp"
#include "tools/mirror_values.hpp"

namespace tools::clip_notes {

// "1/16 note" ... "whole note" when the duration is within 0.0001 beats of 1,
// 2, 3, 4, 6, 8, 12 or 16 sixteenths; nothing otherwise.
std::optional<std::string> duration_notation(double duration_beats);

// One object per note, in order; "clip_position" only on a bar grid.
common::Json notes_payload(std::span<const Note> notes,
                           const std::optional<TimeSignature>& signature);

// {"start_beats", "end_beats"} (null when not finite), with "start_position"
// and "end_position" in the clip's own beats when the signature gives a grid.
common::Json loop_region_payload(const std::optional<TimeSignature>& signature, double start,
                                 double end);

}  // namespace tools::clip_notes
