#pragma once

// The get_clip_notes tool's value: a session clip's notes as the model reads
// them, paged by 1,024 notes.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "osc/querier.hpp"
#include "tools/clip_notes/reader.hpp"
#include "tools/mirror_values.hpp"

namespace tools::clip_notes {

inline constexpr std::uint32_t kNotesPerPage = 1024;

struct NotesValue {
  common::Json value;
  std::optional<std::string> trim_reason;  // the text of the 1,024-note cut
};

// The tool's value for a read that is answered: the notes from `note_offset`,
// at most 1,024, with the clip's length, markers and loop and, when the mirror
// knows the time signature, bar positions. The MIDI effects are added by the
// caller.
NotesValue clip_notes_value(const ClipNotes& read, std::uint32_t note_offset,
                            const std::optional<TimeSignature>& signature);

}  // namespace tools::clip_notes
