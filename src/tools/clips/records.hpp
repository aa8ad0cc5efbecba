#pragma once

// The session clip records of one read. Header only (types and their JSON),
// so the budget trim can measure them without linking the reader.
//
// `to_json` gives the tool's value (object keys ascending); `to_record_json`
// keeps declared field order, the compact form the budget trim measures.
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

template <class J>
J clip_json(const Clip& clip) {
  J out = J::object();
  out["slot"] = clip.slot;
  out["name"] = clip.name;
  return out;
}

template <class J>
J track_clips_json(const TrackClips& track) {
  J out = J::object();
  out["track"] = track.track;
  if (track.midi) out["midi"] = *track.midi;
  J clips = J::array();
  for (const auto& clip : track.clips) clips.push_back(clip_json<J>(clip));
  out["clips"] = std::move(clips);
  out["total_slots"] = track.total_slots;
  if (track.next_slot) out["next_slot"] = *track.next_slot;
  return out;
}

template <class J>
J clip_map_json(const ClipMap& map) {
  J out = J::object();
  J tracks = J::array();
  for (const auto& track : map.tracks) tracks.push_back(track_clips_json<J>(track));
  out["tracks"] = std::move(tracks);
  out["missing"] = map.missing;
  out["midi_missing"] = map.midi_missing;
  return out;
}

inline common::Json to_json(const Clip& clip) {
  return clip_json<common::Json>(clip);
}
inline common::OrderedJson to_record_json(const Clip& clip) {
  return clip_json<common::OrderedJson>(clip);
}
inline common::Json to_json(const TrackClips& track) {
  return track_clips_json<common::Json>(track);
}
inline common::OrderedJson to_record_json(const TrackClips& track) {
  return track_clips_json<common::OrderedJson>(track);
}
inline common::Json to_json(const ClipMap& map) {
  return clip_map_json<common::Json>(map);
}
inline common::OrderedJson to_record_json(const ClipMap& map) {
  return clip_map_json<common::OrderedJson>(map);
}

}  // namespace tools::clips
