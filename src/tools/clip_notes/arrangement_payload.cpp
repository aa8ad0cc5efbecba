/*
 * Builds the JSON answer for one arrangement clip from its identity and its notes.
 * arrangement_notes_payload first works out a Placement (song position, start marker, loop, bar
 * grid), and the helpers then read it while they write their fields into one shared JSON object.
 * choose_view decides whether the notes can be listed as they sound or must be listed as written,
 * and the matching add_ function returns the reason for a cut list, which becomes the payload's
 * reason. Missing data such as a signature, loop or start marker does not fail the call: the
 * fields that depend on it are null or left out.
 */
#include "tools/clip_notes/arrangement_payload.hpp"

#include <algorithm>
#include <cmath>

#include "tools/clip_notes/notes_payload.hpp"
#include "tools/clip_notes/played.hpp"
#include "tools/clip_notes/trim.hpp"

namespace tools::clip_notes {

namespace {

// Any value but played leads to the source view. The others differ in the view_reason they give,
// and partial_or_paged gives none.
enum class View { played, too_many_soundings, cannot_place, muted_clip, partial_or_paged };

common::Json json_or_null(const std::optional<LoopPair>& pair,
                          const std::optional<TimeSignature>& signature) {
  if (!pair) return nullptr;
  return loop_region_payload(signature, pair->first, pair->second);
}

// Uses find on the const object, so a field that notes_payload left out becomes an explicit null
// and the entry keeps the same keys.
common::Json member_or_null(const common::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? common::Json(nullptr) : *found;
}

// "a 2-bar loop of 3 notes played 3 times, bars 5-10"
std::optional<std::string> loop_sentence(const std::vector<Note>& notes, LoopPair loop,
                                         const TimeSignature& signature, std::uint64_t passes,
                                         double clip_start, double clip_length,
                                         double start_marker) {
  // pass_words may have no words for this loop, and then the payload has no sentence at all.
  const auto words =
      pass_words(signature.numerator, signature.denominator, passes,
                 LoopSpan{loop.first, loop.second}, clip_start, clip_length, start_marker);
  if (!words) return std::nullopt;
  // Counts what can be heard in one pass: muted notes and notes with probability 0 are left out.
  // The loop is half-open, so with a loop of 0 to 8 a note at 0 counts and a note at 8 does not.
  const auto sounding = std::count_if(notes.begin(), notes.end(), [&](const Note& note) {
    return !note.mute && note.probability > 0.0 && loop.first <= note.start &&
           note.start < loop.second;
  });
  return "a " + words->loop_words + " loop of " + std::to_string(sounding) +
         (sounding == 1 ? " note" : " notes") + " played " + words->count_words + ", " +
         words->span_words + words->caveat_words;
}

// Where the clip sits in the song and how its source loops there.
struct Placement {
  // Counted in song beats, whereas start_marker and clip_loop below count in the clip's own beats.
  double clip_start = 0.0;
  double clip_length = 0.0;
  std::optional<double> start_marker;
  std::optional<LoopPair> clip_loop;
  double loop_length = 0.0;     // 0 without a loop
  // Song beat at which the first pass reaches the loop end. With the clip at 16, the marker at 4
  // and a loop of 0 to 8 it is 16 + (8 - 4) = 20, so the first pass lasts 4 beats and the later
  // ones start 8 apart.
  double first_pass_end = 0.0;  // 0 without a loop or a start marker
  std::optional<BarGrid> grid;
};

Placement placement_of(const ArrangementClipNotes& clip,
                       const std::optional<TimeSignature>& signature) {
  Placement at;
  at.clip_start = clip.identity.start_beats;
  at.clip_length = clip.identity.length_beats;
  at.start_marker = clip.read.source_start;
  // Placement follows the loop that came with the notes, while the "loop_region" field in
  // add_clip_fields reports the one from the identity.
  at.clip_loop = clip.read.loop_region;
  if (at.clip_loop) at.loop_length = at.clip_loop->second - at.clip_loop->first;
  if (at.clip_loop && at.start_marker)
    at.first_pass_end = at.clip_start + (at.clip_loop->second - *at.start_marker);
  // Stays empty without a signature, and also for one such as 7/3 that has no bar grid. Code that
  // needs positions must test the grid, not the signature.
  at.grid = bar_grid(signature);
  return at;
}

// The clip's own data: markers, name, place, loop, the source note count of a
// whole read and the range asked.
void add_clip_fields(common::Json& value, const ArrangementClipNotes& clip,
                     const std::optional<TimeSignature>& signature, const BeatRange& range) {
  const auto& identity = clip.identity;
  const auto& read = clip.read;
  value["source_start_beats"] =
      read.source_start ? common::number_json(*read.source_start) : common::Json(nullptr);
  value["note_range"] = json_or_null(read.note_range, signature);
  value["name"] = identity.name ? common::Json(*identity.name) : common::Json(nullptr);
  value["start_beats"] = common::number_json(identity.start_beats);
  value["length_beats"] = common::number_json(identity.length_beats);
  value["muted"] = identity.muted;
  value["is_midi"] = identity.is_midi;
  value["loop_region"] = identity.loop_region
                             ? loop_region_payload(signature, identity.loop_region->start_beats,
                                                   identity.loop_region->end_beats)
                             : common::Json(nullptr);
  if (!read.reason) value["source_notes"] = read.notes.size();
  // An open end arrives as infinity, which number_json turns into null: a range from 24 to
  // infinity is written as start_beats 24 and end_beats null.
  if (range.kind == BeatRange::Kind::range) {
    value["range"] = {{"start_beats", common::number_json(range.start)},
                      {"end_beats", common::number_json(range.end)}};
  }
}

// The loop passes: their count, the sentence that names them and where each
// begins.
void add_loop_fields(common::Json& value, const std::vector<Note>& notes, const Placement& at,
                     const std::optional<TimeSignature>& signature) {
  // Both values are needed: first_pass_end is still 0 if either is missing, and the pass starts
  // computed from it would be meaningless.
  if (!at.clip_loop || !at.start_marker) return;
  // With the clip at 16 for 24 beats and a loop of 0 to 8, a marker at 0 gives 3 passes. A marker
  // at 4 gives 4: a short one of 4 beats, two of 8 and a last one that the clip end cuts to 4.
  const std::uint64_t extra =
      extra_loop_passes(at.clip_start, at.clip_length, *at.start_marker, *at.clip_loop);
  const std::uint64_t passes = loop_passes(extra);
  value["loop_passes"] = passes;
  // The sentence needs a signature but no grid, so a 7/3 clip gets "loop" without
  // "loop_pass_starts".
  if (signature) {
    if (auto sentence = loop_sentence(notes, *at.clip_loop, *signature, passes, at.clip_start,
                                      at.clip_length, *at.start_marker)) {
      value["loop"] = std::move(*sentence);
    }
  }
  // For the marker at 4 the starts are beats 16, 20, 28 and 36, which 4/4 shows as 5.1.1, 6.1.1,
  // 8.1.1 and 10.1.1.
  if (at.grid) {
    const auto starts = loop_pass_starts(at.clip_start, at.first_pass_end, at.loop_length, passes);
    value["loop_pass_starts"] = add_loop_passes(starts, *at.grid);
  }
}

// With too_many_soundings the list is still filled with the oversized result. The caller must
// check the view before it uses the list.
struct ChosenView {
  View view = View::played;
  std::vector<PlayedNote> played;  // only for the played view
};

// Tests run from the strongest reason to the weakest, and the first match wins: a muted clip
// reports that it is muted even when its read was partial or an offset was asked. The soundings
// are worked out last, once the grid and marker are known to exist.
ChosenView choose_view(const ArrangementClipNotes& clip, const Placement& at,
                       std::uint32_t note_offset, const BeatRange& range) {
  ChosenView chosen;
  if (clip.identity.muted) {
    chosen.view = View::muted_clip;
  } else if (clip.read.reason || note_offset != 0) {
    // A nonzero offset refers to the source list, so a caller who is paging stays in that view
    // even if the clip could be shown as played.
    chosen.view = View::partial_or_paged;
  } else if (!at.grid || !at.start_marker) {
    chosen.view = View::cannot_place;
  } else {
    std::optional<std::pair<double, double>> beats;
    // The range narrows the soundings before they are counted, which is how a section of a busy
    // clip can still get the played view.
    if (range.kind == BeatRange::Kind::range) beats = std::pair{range.start, range.end};
    chosen.played = played_notes(clip.read.notes, at.clip_start, at.clip_length, *at.start_marker,
                                 at.clip_loop, beats);
    // Exactly kMaxPlayedShown soundings are still shown as played; one more switches to the source
    // view.
    if (chosen.played.size() > kMaxPlayedShown) chosen.view = View::too_many_soundings;
  }
  return chosen;
}

// The played view: each sounding with its song position and pass, and the
// muted source notes once. Answers the cut of the muted list, if any.
std::optional<std::string> add_played_view(common::Json& value,
                                           const std::vector<PlayedNote>& played,
                                           const std::vector<Note>& notes, const Placement& at,
                                           const std::optional<TimeSignature>& signature) {
  // Requires at.grid and at.start_marker, which are dereferenced below without a test. choose_view
  // picks the played view only when both are set.
  value["view"] = "played";
  value["count"] = played.size();
  common::Json soundings = common::Json::array();
  for (const auto& [time, note] : played) {
    // notes_payload takes a span, so the one note is wrapped in a span of length 1 and the single
    // result taken out. Its "start" is dropped because that clip beat would be the same in each
    // pass, and "mute" because muted notes are not among the soundings.
    common::Json object = notes_payload(std::span<const Note>(&note, 1), signature)[0];
    object.erase("start");
    object.erase("mute");
    if (auto position = musical_position(*at.grid, time)) object["timeline_position"] = *position;
    // With the marker at 4 and first_pass_end at 20, a note at clip beat 6 sounds at 18 in pass 1,
    // and a note at clip beat 2 sounds at 22 in pass 2.
    object["pass"] =
        pass_of(time, at.first_pass_end, at.loop_length, *at.start_marker, at.clip_loop);
    soundings.push_back(std::move(object));
  }
  value["notes"] = std::move(soundings);
  // Taken from the whole source list, so a requested range does not narrow the muted notes as it
  // does the soundings.
  std::vector<Note> muted;
  std::copy_if(notes.begin(), notes.end(), std::back_inserter(muted),
               [](const Note& note) { return note.mute; });
  if (muted.empty()) return std::nullopt;
  // Shortens the vector in place and answers why, so it has to run before the JSON is built. Of
  // 1101 muted notes 1024 stay and the reason names the 77 omitted.
  auto reason = trim_for_model(muted);
  common::Json listed = common::Json::array();
  for (const auto& object : notes_payload(muted, signature)) {
    listed.push_back({{"note", member_or_null(object, "note")},
                      {"pitch", member_or_null(object, "pitch")},
                      {"clip_position", member_or_null(object, "clip_position")}});
  }
  value["muted_notes"] = std::move(listed);
  return reason;
}

// partial_or_paged falls to the default and yields nothing, so a page that was asked for carries
// no "view_reason".
std::optional<std::string> view_reason(View view) {
  switch (view) {
    case View::too_many_soundings:
      return "more than " + std::to_string(kMaxPlayedShown) +
             " notes sound here; supply start_beats and end_beats to list a section as it plays";
    case View::cannot_place:
      return "the time signature or the clip's start marker is unknown, so the notes cannot be "
             "placed in the song";
    case View::muted_clip:
      return "the clip is muted, so none of its notes sound";
    default:
      return std::nullopt;
  }
}

// The source view: the source notes from `note_offset`, paged, each with where
// it first sounds. Answers the cut of the list, if any.
std::optional<std::string> add_source_view(common::Json& value, View view,
                                           const ArrangementClipNotes& clip, const Placement& at,
                                           const std::optional<TimeSignature>& signature,
                                           std::uint32_t note_offset) {
  const auto& notes = clip.read.notes;
  // Clamped so that an offset past the end gives an empty list instead of an iterator beyond it.
  // The payload still echoes the offset as asked.
  const std::size_t skipped = std::min<std::size_t>(note_offset, notes.size());
  std::vector<Note> listed(notes.begin() + static_cast<std::ptrdiff_t>(skipped), notes.end());
  // Must be worked out before trim_for_model cuts the list to one page, or it would never be true.
  // A partial read offers no next page, since its list is not the whole clip.
  const bool more = !clip.read.reason && listed.size() > kArrangementNotesPerPage;
  auto reason = trim_for_model(listed);
  value["view"] = "source";
  if (auto why = view_reason(view)) value["view_reason"] = std::move(*why);
  value["note_offset"] = note_offset;
  // With 3000 notes and offset 1024, 1976 remain, so the next offset is 2048. This relies on the
  // trim limit being equal to the page size; if they differed, pages would skip or repeat notes.
  // The sum is made in 64 bits so that a large offset cannot wrap.
  value["next_note_offset"] =
      more ? common::Json(std::uint64_t{note_offset} + kArrangementNotesPerPage)
           : common::Json(nullptr);
  value["count"] = listed.size();
  common::Json listed_json = notes_payload(listed, signature);
  if (at.grid && at.start_marker) {
    // Pairs listed[i] with listed_json[i], so notes_payload must give one object per note in the
    // same order.
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const auto soundings = sounding_times(listed[i].start, at.clip_start, at.clip_length,
                                            *at.start_marker, at.clip_loop);
      // A note that never sounds in the song stays in the list, just without a
      // "timeline_position".
      if (!soundings) continue;
      if (auto position = musical_position(*at.grid, soundings->first)) {
        listed_json[i]["timeline_position"] = *position;
      }
    }
  }
  value["notes"] = std::move(listed_json);
  return reason;
}

// The bar timing of the placement and how often the loop repeats.
void add_timing(common::Json& value, const Placement& at,
                const std::optional<TimeSignature>& signature) {
  add_bar_timing(value, signature, at.clip_start, at.clip_length);
  if (!at.clip_loop) return;
  value["repeats_every_beats"] = common::number_json(at.loop_length);
  if (signature) {
    const double bar = bar_length_beats(signature->numerator, signature->denominator);
    // Guards the division: a signature whose bar length is zero, negative or not finite gets the
    // repeat in beats only. In 4/4 a loop of 8 beats gives 8 / 4 = 2 bars.
    if (std::isfinite(bar) && bar > 0.0) {
      value["repeats_every_bars"] = common::number_json(at.loop_length / bar);
    }
  }
}

}  // namespace

// The result can be shorter than the input, because a start without a position leaves no gap: 0,
// -4 and 8 in 4/4 give "1.1.1" and "3.1.1". An index in it is therefore not always a pass number.
std::vector<std::string> add_loop_passes(std::span<const double> pass_starts, const BarGrid& grid) {
  std::vector<std::string> positions;
  for (const double start : pass_starts) {
    if (auto position = musical_position(grid, start)) positions.push_back(std::move(*position));
  }
  return positions;
}

// The view is chosen once and decides which list is written under "notes". Clip, loop and timing
// fields are added for either view, so a caller gets them even when the notes cannot be placed.
ArrangementNotesPayload arrangement_notes_payload(const ArrangementClipNotes& clip,
                                                  const std::optional<TimeSignature>& signature,
                                                  std::uint32_t note_offset,
                                                  const BeatRange& range) {
  const Placement at = placement_of(clip, signature);
  ArrangementNotesPayload out;
  out.value = common::Json::object();
  add_clip_fields(out.value, clip, signature, range);
  add_loop_fields(out.value, clip.read.notes, at, signature);
  const ChosenView chosen = choose_view(clip, at, note_offset, range);
  if (chosen.view == View::played) {
    out.reason = add_played_view(out.value, chosen.played, clip.read.notes, at, signature);
  } else {
    out.reason = add_source_view(out.value, chosen.view, clip, at, signature, note_offset);
  }
  add_timing(out.value, at, signature);
  return out;
}

}  // namespace tools::clip_notes
