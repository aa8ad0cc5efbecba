/*
 * Builds the tool's JSON answer from the timelines read and states why it may be incomplete.
 * arrangement_value drives the rest: it collects the reasons, drops clips outside the range, trims
 * to the budget, writes the payload, then adds sections, track names and the scope. The later
 * steps edit that JSON in place and read beat values back out of it, so they must run after
 * arrangement_payload. A clip whose start or length was not written as a number gets no positions
 * and no sections.
 */
#include "tools/arrangement/payload.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "tools/arrangement/trim.hpp"
#include "tools/fence.hpp"
#include "tools/reasons.hpp"

namespace tools::arrangement {

namespace {

// A beat time in whole sixteenths, halves away from zero.
double in_sixteenths(double beats) {
  // Rounding absorbs small offsets from the grid: 15.9 beats is 63.6 sixteenths and becomes 64,
  // the same as beat 16.
  return std::round(4.0 * beats);
}

bool is_number(const common::Json& value) {
  return value.is_number();
}

}  // namespace

// Works from the flags set while reading, so it has to see the map before trimming marks further
// tracks as truncated. The result stays empty when nothing was left out, missing, cut short or
// changed.
std::optional<std::string> reasons(const ArrangementMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read) {
  std::vector<std::int32_t> truncated;
  for (const auto& track : map.tracks) {
    if (track.truncated) truncated.push_back(track.track);
  }
  const std::vector<std::int32_t>& missing = map.missing;
  const std::vector<std::int32_t>& changed = map.changed_tracks;
  std::optional<std::string> reason = truncation_reason(track_count, tracks_read);
  if (!missing.empty()) append_reason(reason, "no_reply_for_tracks: " + index_list(missing));
  if (!truncated.empty()) {
    append_reason(reason, "timeline_truncated_for_tracks: " + index_list(truncated) +
                              " (the clips listed are real, but the timeline continues past them)");
  }
  if (!changed.empty()) {
    append_reason(reason, "timeline_changed_during_read_for_tracks: " + index_list(changed) +
                              " (the clips listed may pair a name with another clip's position)");
  }
  return reason;
}

void keep_clips_in_range(std::vector<TrackArrangement>& tracks, double start, double end) {
  for (auto& track : tracks) {
    std::erase_if(track.clips, [&](const ArrangementClip& clip) {
      // The overlap test is negated as a whole, so a clip whose times are NaN fails it and is
      // erased. With an infinite end the first half holds for every finite start.
      return !(clip.start_beats < end && clip.start_beats + clip.length_beats > start);
    });
  }
}

common::Json to_json(const LoopRegion& loop) {
  return {{"start_beats", common::number_json(loop.start_beats)},
          {"end_beats", common::number_json(loop.end_beats)}};
}

common::Json to_json(const ArrangementClip& clip) {
  common::Json object = common::Json::object();
  object["index"] = clip.index;
  // An absent name or loop region leaves its key out instead of writing null; arrangement_payload
  // relies on this when it asks whether the clip contains "loop_region".
  if (clip.name) object["name"] = *clip.name;
  object["start_beats"] = common::number_json(clip.start_beats);
  object["length_beats"] = common::number_json(clip.length_beats);
  object["muted"] = clip.muted;
  object["is_midi"] = clip.is_midi;
  if (clip.loop_region) object["loop_region"] = to_json(*clip.loop_region);
  return object;
}

common::Json to_json(const TrackArrangement& track) {
  common::Json clips = common::Json::array();
  for (const auto& clip : track.clips) clips.push_back(to_json(clip));
  common::Json object = common::Json::object();
  object["track"] = track.track;
  object["clips"] = std::move(clips);
  object["truncated"] = track.truncated;
  // The continuation index is written only beside a true "truncated", so its presence tells the
  // model that there is more to request.
  if (track.truncated && track.next_clip_index) object["next_clip_index"] = *track.next_clip_index;
  object["changed"] = track.changed;
  return object;
}

common::Json arrangement_payload(const ArrangementMap& map,
                                 const std::optional<TimeSignature>& signature) {
  common::Json payload = common::Json::object();
  common::Json tracks = common::Json::array();
  for (const auto& track : map.tracks) tracks.push_back(to_json(track));
  payload["tracks"] = std::move(tracks);
  payload["missing"] = map.missing;

  const auto grid = bar_grid(signature);
  // The signature is dereferenced right below, which relies on bar_grid giving no grid when the
  // signature is absent.
  if (!grid) return payload;
  const double bar = bar_length_beats(signature->numerator, signature->denominator);
  payload["time_signature"] = {{"numerator", signature->numerator},
                               {"denominator", signature->denominator}};
  payload["bar_positions_assume_current_signature"] = true;
  for (auto& track : payload["tracks"]) {
    std::optional<double> first_unmuted;
    for (auto& clip : track["clips"]) {
      // number_json can write something other than a number, as it does for an infinite value, and
      // get<double> would throw on it.
      if (!is_number(clip["start_beats"]) || !is_number(clip["length_beats"])) continue;
      const double start = clip["start_beats"].get<double>();
      const double length = clip["length_beats"].get<double>();
      if (auto position = musical_position(*grid, start)) clip["start_position"] = *position;
      if (auto position = musical_position(*grid, start + length)) clip["end_position"] = *position;
      // In 6/8 a bar lasts 3 beats, so a clip of 6 beats is 2 bars long.
      clip["length_bars"] = common::number_json(length / bar);
      if (clip.contains("loop_region")) {
        const auto& loop = clip["loop_region"];
        if (is_number(loop["start_beats"]) && is_number(loop["end_beats"])) {
          clip["repeats_every_bars"] = common::number_json(
              (loop["end_beats"].get<double>() - loop["start_beats"].get<double>()) / bar);
        }
      }
      // Takes the minimum instead of the first hit, so the result does not depend on the order of
      // the clips. A track with only muted clips gets no "first_unmuted_start".
      if (clip["muted"] == false && (!first_unmuted || start < *first_unmuted)) {
        first_unmuted = start;
      }
    }
    if (first_unmuted) {
      if (auto position = musical_position(*grid, *first_unmuted)) {
        track["first_unmuted_start"] = *position;
      }
    }
  }
  return payload;
}

void add_sections(common::Json& payload, const std::vector<Locator>& locators) {
  if (locators.empty() || !payload.contains("tracks")) return;
  struct Section {
    double start;  // in sixteenths
    double end;
    std::string name;
  };
  std::vector<Section> sections;
  for (std::size_t i = 0; i < locators.size(); ++i) {
    // A section runs to the next locator and the last one has no end, so the locators must come in
    // ascending time. Whatever lies before the first locator belongs to no section.
    const double end = i + 1 < locators.size() ? in_sixteenths(locators[i + 1].beats)
                                               : std::numeric_limits<double>::infinity();
    sections.push_back({in_sixteenths(locators[i].beats), end, fence::fence(locators[i].name)});
  }
  for (auto& track : payload["tracks"]) {
    if (!track.contains("clips")) continue;
    for (auto& clip : track["clips"]) {
      if (!is_number(clip["start_beats"]) || !is_number(clip["length_beats"])) continue;
      const double start_beats = clip["start_beats"].get<double>();
      const double clip_start = in_sixteenths(start_beats);
      const double clip_end = in_sixteenths(start_beats + clip["length_beats"].get<double>());
      common::Json names = common::Json::array();
      for (const auto& section : sections) {
        // The strict comparison drops mere contact: a clip from 0 to 16 beats ends at sixteenth 64
        // and does not enter a section that starts there. Clips and sections that round to zero
        // length never match either.
        if (std::min(clip_end, section.end) > std::max(clip_start, section.start)) {
          names.push_back(section.name);
        }
      }
      // An empty array is written too, which keeps "in no section" apart from "the set has no
      // locators", where the key is missing.
      clip["sections"] = std::move(names);
    }
  }
}

ArrangementValue arrangement_value(ArrangementMap map, const ArrangementCall& call,
                                   Mirror& mirror) {
  ArrangementValue out;
  // This must precede the trim, which sets the truncated flag on tracks it cuts; otherwise they
  // would be reported as if their timeline had not been read to its end.
  out.reason = reasons(map, call.total_tracks, call.shown_tracks);
  // Filtering before trimming keeps clips outside the range from using up the budget.
  if (call.range.kind == BeatRange::Kind::range) {
    keep_clips_in_range(map.tracks, call.range.start, call.range.end);
  }
  if (auto cut = trim_for_model(map.tracks)) append_reason(out.reason, *cut);

  out.value = arrangement_payload(map, time_signature(mirror));
  if (auto found = locators(mirror)) add_sections(out.value, *found);
  for (auto& track : out.value["tracks"]) {
    if (!track["track"].is_number_integer()) continue;
    const auto index = track["track"].get<std::int64_t>();
    // A negative index would turn into a huge unsigned one in the cast below.
    if (index < 0) continue;
    const auto name = track_identity(mirror, static_cast<std::uint64_t>(index));
    if (name && name->is_string()) track["name"] = fence::fence(name->get<std::string>());
  }

  const bool ranged = call.range.kind == BeatRange::Kind::range;
  common::Json scope = common::Json::object();
  scope["track"] = call.track ? common::Json(*call.track) : common::Json(nullptr);
  scope["clip_offset"] = call.clip_offset;
  // The scope repeats what was asked. Null stands for no range, and an open end also comes out as
  // null because number_json writes infinity that way.
  scope["start_beats"] = ranged ? common::number_json(call.range.start) : common::Json(nullptr);
  scope["end_beats"] = ranged ? common::number_json(call.range.end) : common::Json(nullptr);
  out.value["scope"] = std::move(scope);
  return out;
}

}  // namespace tools::arrangement
