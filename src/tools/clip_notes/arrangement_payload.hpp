#pragma once

// What get_arrangement_notes answers: the clip's own data, its loop passes in
// words and bar positions, and either the notes as they play in the song
// ("played": each sounding, with its position and loop pass) or the notes as
// written in the clip ("source", paged by 1,024) when they cannot be placed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "tools/clip_notes/arrangement_reader.hpp"
#include "tools/mirror_values.hpp"
#include "tools/musical_time.hpp"

namespace tools::clip_notes {

inline constexpr std::uint32_t kArrangementNotesPerPage = 1024;

// The positions of the pass starts; a start without a position is left out.
std::vector<std::string> add_loop_passes(std::span<const double> pass_starts, const BarGrid& grid);

struct ArrangementNotesPayload {
  common::Json value;
  std::optional<std::string> reason;  // the cut of a note list, if any
};

ArrangementNotesPayload arrangement_notes_payload(const ArrangementClipNotes& clip,
                                                  const std::optional<TimeSignature>& signature,
                                                  std::uint32_t note_offset,
                                                  const BeatRange& range);

}  // namespace tools::clip_notes
