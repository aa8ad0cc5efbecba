#pragma once

// What the get_arrangement tool answers from the timelines it read: the clips
// that overlap the asked beat range, cut to the model's budget, with bar
// positions, the song sections each clip overlaps and the track names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tools/arrangement/records.hpp"
#include "tools/mirror_values.hpp"
#include "tools/musical_time.hpp"

namespace tools::arrangement {

// The reason parts, joined with "; ": tracks left out of an all-tracks call,
// tracks without reply, truncated timelines and timelines changed while read.
std::optional<std::string> reasons(const ArrangementMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read);

// Keeps the clips with start < end and start + length > start of the range; a
// clip that only touches the range is dropped.
void keep_clips_in_range(std::vector<TrackArrangement>& tracks, double start, double end);

common::Json to_json(const LoopRegion& loop);
common::Json to_json(const ArrangementClip& clip);
common::Json to_json(const TrackArrangement& track);

// {"tracks", "missing"} and, on a bar grid, the time signature, each clip's
// positions, length in bars and loop length in bars, and each track's first
// unmuted start.
common::Json arrangement_payload(const ArrangementMap& map,
                                 const std::optional<TimeSignature>& signature);

// "sections" on every clip: the fenced names of the locator sections it
// overlaps, compared in whole sixteenths. Nothing without locators.
void add_sections(common::Json& payload, const std::vector<Locator>& locators);

struct ArrangementCall {
  std::optional<std::uint32_t> track;  // the track asked, or all tracks
  std::uint32_t clip_offset = 0;
  BeatRange range;
  std::uint64_t total_tracks = 1;  // the set's track count, 1 for one track
  std::uint64_t shown_tracks = 1;  // min(total, 512), 1 for one track
};

struct ArrangementValue {
  common::Json value;
  std::optional<std::string> reason;
};

// The tool's value and reason from the tracks read, once the track names were
// found unchanged. Reads the time signature, the locators and the track names
// from the mirror.
ArrangementValue arrangement_value(ArrangementMap map, const ArrangementCall& call, Mirror& mirror);

}  // namespace tools::arrangement
