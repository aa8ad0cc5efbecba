#pragma once

// The session clip records of one read. Header only (types and their JSON),
// so the budget trim can measure them without linking the reader.
//
// `to_json` gives the tool's value, the form the budget trim measures too.
// Absent optional fields are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tools::clips {

struct Clip {
  std::int32_t slot = 0;
  std::string name;  // fenced
  bool operator==(const Clip&) const = default;
};

struct TrackClips {
  std::int32_t track = 0;
  std::optional<bool> midi;  // unknown when the flag was not read
  std::vector<Clip> clips;   // filled slots, in slot order
  std::uint64_t total_slots = 0;
  std::optional<std::int32_t> next_slot;  // first slot not covered; none at the end
  bool operator==(const TrackClips&) const = default;
};

struct ClipMap {
  std::vector<TrackClips> tracks;  // track order
  std::vector<std::int32_t> missing;
  std::vector<std::int32_t> midi_missing;  // listed, but the MIDI flag is unknown
  bool operator==(const ClipMap&) const = default;
};

inline common::Json to_json(const Clip& clip) {
  return {{"slot", clip.slot}, {"name", clip.name}};
}

inline common::Json to_json(const TrackClips& track) {
  common::Json out = common::Json::object();
  out["track"] = track.track;
  if (track.midi) out["midi"] = *track.midi;
  common::Json clips = common::Json::array();
  for (const auto& clip : track.clips) clips.push_back(to_json(clip));
  out["clips"] = std::move(clips);
  out["total_slots"] = track.total_slots;
  if (track.next_slot) out["next_slot"] = *track.next_slot;
  return out;
}

inline common::Json to_json(const ClipMap& map) {
  common::Json tracks = common::Json::array();
  for (const auto& track : map.tracks) tracks.push_back(to_json(track));
  return {
      {"tracks", std::move(tracks)}, {"missing", map.missing}, {"midi_missing", map.midi_missing}};
}

}  // namespace tools::clips
