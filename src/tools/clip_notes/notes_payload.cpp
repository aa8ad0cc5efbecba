/*
 * Builds the JSON for lists of notes and for loop regions. Each note starts as its note_json
 * object and gains a note value and a bar position when these can be worked out. A missing key,
 * not a null, marks one that cannot, and the bar grid is derived once per payload from the time
 * signature.
 */
#include "tools/clip_notes/notes_payload.hpp"

#include <cmath>

#include "tools/musical_time.hpp"

namespace tools::clip_notes {

std::optional<std::string> duration_notation(double duration_beats) {
  if (!std::isfinite(duration_beats) || !(duration_beats > 0.0)) return std::nullopt;
  // Snaps to the nearest sixteenth and then measures the miss in beats: 1.00005 snaps to 4 and is
  // off by 0.00005, so it passes, while 1.0002 is off by 0.0002 and is refused.
  const double sixteenths = std::round(duration_beats * 4.0);  // halves away from zero
  if (std::fabs(duration_beats - sixteenths * 0.25) > 0.0001) return std::nullopt;
  // The cap keeps a huge duration inside the integer's range before the cast, and 1e6 matches no
  // case. A tiny duration such as 0.00005 snaps to 0 and also ends in the default.
  switch (static_cast<long long>(std::fmin(sixteenths, 1e6))) {
    case 1:
      return "1/16 note";
    case 2:
      return "1/8 note";
    case 3:
      return "dotted 1/8 note";
    case 4:
      return "1/4 note";
    case 6:
      return "dotted 1/4 note";
    case 8:
      return "1/2 note";
    case 12:
      return "dotted 1/2 note";
    case 16:
      return "whole note";
    default:
      return std::nullopt;
  }
}

common::Json notes_payload(std::span<const Note> notes,
                           const std::optional<TimeSignature>& signature) {
  const auto grid = bar_grid(signature);
  common::Json payload = common::Json::array();
  for (const auto& note : notes) {
    common::Json object = note_json(note);
    if (auto notation = duration_notation(note.duration)) {
      object["duration_notation"] = std::move(*notation);
    }
    if (grid) {
      if (auto position = musical_position(*grid, note.start)) {
        object["clip_position"] = std::move(*position);
      }
    }
    payload.push_back(std::move(object));
  }
  return payload;
}

common::Json loop_region_payload(const std::optional<TimeSignature>& signature, double start,
                                 double end) {
  common::Json object = common::Json::object();
  object["start_beats"] = common::number_json(start);
  object["end_beats"] = common::number_json(end);
  if (const auto grid = bar_grid(signature)) {
    if (auto position = musical_position(*grid, start)) object["start_position"] = *position;
    if (auto position = musical_position(*grid, end)) object["end_position"] = *position;
  }
  return object;
}

}  // namespace tools::clip_notes
