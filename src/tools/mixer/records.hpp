#pragma once

// The mixer records of one read. Header only (types and their JSON), so the
// budget trim can measure them without linking the reader.
//
// `to_json` gives the tool's value (object keys ascending, like every value
// the native side builds); `to_record_json` keeps declared field order, the
// compact form the budget trim measures. Absent optional fields are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tools::mixer {

struct Send {
  std::string to;     // the fed return's fenced name, or "return {i}"
  std::string level;  // Live's display text, unchanged
  std::optional<std::string> automation;
  bool operator==(const Send&) const = default;
};

struct TrackMix {
  std::int32_t track = 0;
  std::string volume;
  std::optional<std::string> volume_automation;
  std::string pan;
  std::optional<std::string> pan_automation;
  std::string output;  // fenced
  std::optional<std::int32_t> group_track;
  std::vector<Send> sends;
  bool operator==(const TrackMix&) const = default;
};

// A return track (with its index) or the master (without).
struct ChannelMix {
  std::optional<std::int32_t> index;
  std::string name;  // fenced
  std::string volume;
  std::optional<std::string> volume_automation;
  std::string pan;
  std::optional<std::string> pan_automation;
  std::vector<std::string> devices;  // device labels, chain order
  std::uint64_t total_devices = 0;
  bool truncated = false;
  bool operator==(const ChannelMix&) const = default;
};

struct MixerMap {
  std::vector<TrackMix> tracks;     // track order
  std::vector<ChannelMix> returns;  // return order
  std::optional<ChannelMix> master;
  // Not written: what gave no usable reply. A returns list of exactly {-1}
  // means the return count itself was not read.
  std::vector<std::int32_t> tracks_without_reply;
  std::vector<std::int32_t> returns_without_reply;
  bool operator==(const MixerMap&) const = default;
};

template <class J>
J send_json(const Send& send) {
  J out = J::object();
  out["to"] = send.to;
  out["level"] = send.level;
  if (send.automation) out["automation"] = *send.automation;
  return out;
}

template <class J>
J track_mix_json(const TrackMix& mix) {
  J out = J::object();
  out["track"] = mix.track;
  out["volume"] = mix.volume;
  if (mix.volume_automation) out["volume_automation"] = *mix.volume_automation;
  out["pan"] = mix.pan;
  if (mix.pan_automation) out["pan_automation"] = *mix.pan_automation;
  out["output"] = mix.output;
  if (mix.group_track) out["group_track"] = *mix.group_track;
  J sends = J::array();
  for (const auto& send : mix.sends) sends.push_back(send_json<J>(send));
  out["sends"] = std::move(sends);
  return out;
}

template <class J>
J channel_mix_json(const ChannelMix& mix) {
  J out = J::object();
  if (mix.index) out["index"] = *mix.index;
  out["name"] = mix.name;
  out["volume"] = mix.volume;
  if (mix.volume_automation) out["volume_automation"] = *mix.volume_automation;
  out["pan"] = mix.pan;
  if (mix.pan_automation) out["pan_automation"] = *mix.pan_automation;
  out["devices"] = mix.devices;
  out["total_devices"] = mix.total_devices;
  out["truncated"] = mix.truncated;
  return out;
}

template <class J>
J mixer_map_json(const MixerMap& map) {
  J out = J::object();
  J tracks = J::array();
  for (const auto& track : map.tracks) tracks.push_back(track_mix_json<J>(track));
  out["tracks"] = std::move(tracks);
  J returns = J::array();
  for (const auto& channel : map.returns) returns.push_back(channel_mix_json<J>(channel));
  out["returns"] = std::move(returns);
  out["master"] = map.master ? channel_mix_json<J>(*map.master) : J(nullptr);
  return out;
}

inline common::Json to_json(const TrackMix& mix) {
  return track_mix_json<common::Json>(mix);
}
inline common::OrderedJson to_record_json(const TrackMix& mix) {
  return track_mix_json<common::OrderedJson>(mix);
}
inline common::Json to_json(const MixerMap& map) {
  return mixer_map_json<common::Json>(map);
}
inline common::OrderedJson to_record_json(const MixerMap& map) {
  return mixer_map_json<common::OrderedJson>(map);
}

}  // namespace tools::mixer
