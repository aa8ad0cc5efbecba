/*
 * Converts notes in both directions: flat reply elements into Note values, and one Note into a
 * JSON object. Decoding is all or nothing, since a single bad group discards the notes already
 * gathered. The pitch name is derived from the decoded pitch and is not read from the reply.
 */
#include "tools/clip_notes/note.hpp"

#include <cmath>

#include "tools/reply_elements.hpp"

namespace tools::clip_notes {

common::Json note_json(const Note& note) {
  common::Json object = common::Json::object();
  object["pitch"] = note.pitch;
  object["note"] = note.note;
  object["start"] = common::number_json(note.start);
  object["duration"] = common::number_json(note.duration);
  object["velocity"] = common::number_json(note.velocity);
  object["mute"] = note.mute;
  // A missing key stands for a note that always plays: 1.0 is left out, 0.5 is written.
  if (note.probability < 1.0) object["probability"] = common::number_json(note.probability);
  return object;
}

std::optional<std::vector<Note>> decode_notes(std::span<const osc::Value> elements) {
  constexpr std::size_t kPerNote = 6;
  // Checked before the loop so that at + 5 stays in range; 12 elements give two notes, 7 give
  // nothing.
  if (elements.size() % kPerNote != 0) return std::nullopt;
  std::vector<Note> notes;
  notes.reserve(elements.size() / kPerNote);
  for (std::size_t at = 0; at < elements.size(); at += kPerNote) {
    const auto pitch = as_truncated_int(elements[at]);
    const auto start = as_f64(elements[at + 1]);
    const auto duration = as_f64(elements[at + 2]);
    const auto velocity = as_f64(elements[at + 3]);
    const auto mute = as_flag(elements[at + 4], kNoteMuteRule);
    const auto probability = as_f64(elements[at + 5]);
    if (!pitch || !start || !duration || !velocity || !mute || !probability) return std::nullopt;
    // NaN fails both comparisons, so it is refused with the out-of-range values.
    if (!(*probability >= 0.0 && *probability <= 1.0)) return std::nullopt;
    notes.push_back(
        Note{*pitch, ableton_note_name(*pitch), *start, *duration, *velocity, *mute, *probability});
  }
  return notes;
}

}  // namespace tools::clip_notes
