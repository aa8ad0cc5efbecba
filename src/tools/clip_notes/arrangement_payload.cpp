#include "tools/clip_notes/arrangement_payload.hpp"

#include <algorithm>
#include <cmath>

#include "tools/clip_notes/notes_payload.hpp"
#include "tools/clip_notes/played.hpp"
#include "tools/clip_notes/trim.hpp"

namespace tools::clip_notes {

namespace {

enum class View { played, too_many_soundings, cannot_place, muted_clip, partial_or_paged };

common::Json json_or_null(const std::optional<LoopPair>& pair,
                          const std::optional<TimeSignature>& signature) {
  if (!pair) return nullptr;
  return loop_region_payload(signature, pair->first, pair->second);
}

common::Json member_or_null(const common::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? common::Json(nullptr) : *found;
}

// "a 2-bar loop of 3 notes played 3 times, bars 5-10"
std::optional<std::string> loop_sentence(const std::vector<Note>& notes, LoopPair loop,
                                         const TimeSignature& signature, std::uint64_t passes,
                                         double clip_start, double clip_length,
                                         double start_marker) {
  const auto words =
      pass_words(signature.numerator, signature.denominator, passes,
                 LoopSpan{loop.first, loop.second}, clip_start, clip_length, start_marker);
  if (!words) return std::nullopt;
  const auto sounding = std::count_if(notes.begin(), notes.end(), [&](const Note& note) {
    return !note.mute && note.probability > 0.0 && loop.first <= note.start &&
           note.start < loop.second;
  });
  return "a " + words->loop_words + " loop of " + std::to_string(sounding) +
         (sounding == 1 ? " note" : " notes") + " played " + words->count_words + ", " +
         words->span_words + words->caveat_words;
}

}  // namespace

std::vector<std::string> add_loop_passes(std::span<const double> pass_starts, const BarGrid& grid) {
  std::vector<std::string> positions;
  for (const double start : pass_starts) {
    if (auto position = musical_position(grid, start)) positions.push_back(std::move(*position));
  }
  return positions;
}

ArrangementNotesPayload arrangement_notes_payload(const ArrangementClipNotes& clip,
                                                  const std::optional<TimeSignature>& signature,
                                                  std::uint32_t note_offset,
                                                  const BeatRange& range) {
  const auto& identity = clip.identity;
  const auto& read = clip.read;
  const double clip_start = identity.start_beats;
  const double clip_length = identity.length_beats;
  const std::optional<double> start_marker = read.source_start;
  const std::optional<LoopPair> clip_loop = read.loop_region;
  const double loop_length = clip_loop ? clip_loop->second - clip_loop->first : 0.0;
  const double first_pass_end =
      clip_loop && start_marker ? clip_start + (clip_loop->second - *start_marker) : 0.0;
  const bool complete = !read.reason;
  const auto grid = bar_grid(signature);

  ArrangementNotesPayload out;
  common::Json& value = out.value;
  value = common::Json::object();
  value["source_start_beats"] =
      start_marker ? common::number_json(*start_marker) : common::Json(nullptr);
  value["note_range"] = json_or_null(read.note_range, signature);
  value["name"] = identity.name ? common::Json(*identity.name) : common::Json(nullptr);
  value["start_beats"] = common::number_json(clip_start);
  value["length_beats"] = common::number_json(clip_length);
  value["muted"] = identity.muted;
  value["is_midi"] = identity.is_midi;
  value["loop_region"] = identity.loop_region
                             ? loop_region_payload(signature, identity.loop_region->start_beats,
                                                   identity.loop_region->end_beats)
                             : common::Json(nullptr);
  if (complete) value["source_notes"] = read.notes.size();
  if (range.kind == BeatRange::Kind::range) {
    value["range"] = {{"start_beats", common::number_json(range.start)},
                      {"end_beats", common::number_json(range.end)}};
  }

  if (clip_loop && start_marker) {
    const std::uint64_t extra =
        extra_loop_passes(clip_start, clip_length, *start_marker, *clip_loop);
    const std::uint64_t passes = loop_passes(extra);
    value["loop_passes"] = passes;
    if (signature) {
      if (auto sentence = loop_sentence(read.notes, *clip_loop, *signature, passes, clip_start,
                                        clip_length, *start_marker)) {
        value["loop"] = std::move(*sentence);
      }
    }
    if (grid) {
      const auto starts = loop_pass_starts(clip_start, first_pass_end, loop_length, passes);
      value["loop_pass_starts"] = add_loop_passes(starts, *grid);
    }
  }

  // The notes view.
  View view = View::played;
  std::vector<PlayedNote> played;
  if (identity.muted) {
    view = View::muted_clip;
  } else if (!complete || note_offset != 0) {
    view = View::partial_or_paged;
  } else if (!grid || !start_marker) {
    view = View::cannot_place;
  } else {
    std::optional<std::pair<double, double>> beats;
    if (range.kind == BeatRange::Kind::range) beats = std::pair{range.start, range.end};
    played = played_notes(read.notes, clip_start, clip_length, *start_marker, clip_loop, beats);
    if (played.size() > kMaxPlayedShown) view = View::too_many_soundings;
  }

  if (view == View::played) {
    value["view"] = "played";
    value["count"] = played.size();
    common::Json soundings = common::Json::array();
    for (const auto& [time, note] : played) {
      common::Json object = notes_payload(std::span<const Note>(&note, 1), signature)[0];
      object.erase("start");
      object.erase("mute");
      if (auto position = musical_position(*grid, time)) object["timeline_position"] = *position;
      object["pass"] = pass_of(time, first_pass_end, loop_length, *start_marker, clip_loop);
      soundings.push_back(std::move(object));
    }
    value["notes"] = std::move(soundings);
    std::vector<Note> muted;
    std::copy_if(read.notes.begin(), read.notes.end(), std::back_inserter(muted),
                 [](const Note& note) { return note.mute; });
    if (!muted.empty()) {
      out.reason = trim_for_model(muted);
      common::Json listed = common::Json::array();
      for (const auto& object : notes_payload(muted, signature)) {
        listed.push_back({{"note", member_or_null(object, "note")},
                          {"pitch", member_or_null(object, "pitch")},
                          {"clip_position", member_or_null(object, "clip_position")}});
      }
      value["muted_notes"] = std::move(listed);
    }
  } else {
    const std::size_t skipped = std::min<std::size_t>(note_offset, read.notes.size());
    std::vector<Note> listed(read.notes.begin() + static_cast<std::ptrdiff_t>(skipped),
                             read.notes.end());
    const bool more = complete && listed.size() > kArrangementNotesPerPage;
    out.reason = trim_for_model(listed);
    value["view"] = "source";
    switch (view) {
      case View::too_many_soundings:
        value["view_reason"] = "more than " + std::to_string(kMaxPlayedShown) +
                               " notes sound here; supply start_beats and end_beats to list a "
                               "section as it plays";
        break;
      case View::cannot_place:
        value["view_reason"] =
            "the time signature or the clip's start marker is unknown, so the notes cannot be "
            "placed in the song";
        break;
      case View::muted_clip:
        value["view_reason"] = "the clip is muted, so none of its notes sound";
        break;
      default:
        break;
    }
    value["note_offset"] = note_offset;
    value["next_note_offset"] =
        more ? common::Json(std::uint64_t{note_offset} + kArrangementNotesPerPage)
             : common::Json(nullptr);
    value["count"] = listed.size();
    common::Json notes = notes_payload(listed, signature);
    if (grid && start_marker) {
      for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto soundings =
            sounding_times(listed[i].start, clip_start, clip_length, *start_marker, clip_loop);
        if (!soundings) continue;
        if (auto position = musical_position(*grid, soundings->first)) {
          notes[i]["timeline_position"] = *position;
        }
      }
    }
    value["notes"] = std::move(notes);
  }

  add_bar_timing(value, signature, clip_start, clip_length);
  if (clip_loop) {
    value["repeats_every_beats"] = common::number_json(loop_length);
    if (signature) {
      const double bar = bar_length_beats(signature->numerator, signature->denominator);
      if (std::isfinite(bar) && bar > 0.0) {
        value["repeats_every_bars"] = common::number_json(loop_length / bar);
      }
    }
  }
  return out;
}

}  // namespace tools::clip_notes
