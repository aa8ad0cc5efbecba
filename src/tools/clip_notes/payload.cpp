/*
 * Builds one page of a clip's notes together with the facts about the whole clip. The notes from
 * the offset are copied, trimmed to the page limit, then written out, so the read itself stays
 * unchanged. Length, markers and loop come from the full read and are the same on every page.
 */
#include "tools/clip_notes/payload.hpp"

#include <algorithm>
#include <utility>

#include "tools/clip_notes/notes_payload.hpp"
#include "tools/clip_notes/trim.hpp"

namespace tools::clip_notes {

NotesValue clip_notes_value(const ClipNotes& read, std::uint32_t note_offset,
                            const std::optional<TimeSignature>& signature) {
  // Clamped so the iterator cannot pass the end: offset 3000 into 2500 notes skips 2500 and lists
  // none.
  const std::size_t skipped = std::min<std::size_t>(note_offset, read.notes.size());
  std::vector<Note> listed(read.notes.begin() + static_cast<std::ptrdiff_t>(skipped),
                           read.notes.end());
  // Must be settled before the trim shortens `listed`. A read with a reason is partial, so it
  // offers no next page.
  const bool more = !read.reason && listed.size() > kNotesPerPage;
  NotesValue out;
  out.trim_reason = trim_for_model(listed);

  common::Json& value = out.value;
  value = common::Json::object();
  value["note_offset"] = note_offset;
  // Added in 64 bits so that a large 32-bit offset cannot wrap.
  value["next_note_offset"] =
      more ? common::Json(std::uint64_t{note_offset} + kNotesPerPage) : common::Json(nullptr);
  value["notes"] = notes_payload(listed, signature);
  value["count"] = listed.size();
  value["source_length_beats"] = common::number_json(read.length);
  value["source_start_beats"] =
      read.source_start ? common::number_json(*read.source_start) : common::Json(nullptr);
  value["note_range"] = read.note_range ? loop_region_payload(signature, read.note_range->first,
                                                              read.note_range->second)
                                        : common::Json(nullptr);
  // Null means the loop state is unknown, while false means the clip is known not to loop.
  value["looping"] =
      read.loop_state_known ? common::Json(read.loop_region.has_value()) : common::Json(nullptr);
  value["loop_region"] = read.loop_region ? loop_region_payload(signature, read.loop_region->first,
                                                                read.loop_region->second)
                                          : common::Json(nullptr);
  value["loop_state_known"] = read.loop_state_known;
  if (signature) {
    value["time_signature"] = {{"numerator", signature->numerator},
                               {"denominator", signature->denominator}};
    value["bar_positions_assume_current_signature"] = true;
  }
  return out;
}

}  // namespace tools::clip_notes
