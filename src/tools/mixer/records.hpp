#pragma once

// The mixer records of one read. Header only (types and their JSON), so the
// budget trim can measure them without linking the reader.
//
// `to_json` gives the tool's value (object keys ascending, like every value
// the native side builds), the form the budget trim measures too. Absent
// optional fields are left out.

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

// A strip's volume and pan, each with its automation state when it has one.
inline void add_levels(common::Json& out, const std::string& volume,
                       const std::optional<std::string>& volume_automation, const std::string& pan,
                       const std::optional<std::string>& pan_automation) {
  out["volume"] = volume;
  if (volume_automation) out["volume_automation"] = *volume_automation;
  out["pan"] = pan;
  if (pan_automation) out["pan_automation"] = *pan_automation;
}

inline common::Json to_json(const Send& send) {
  common::Json out = {{"to", send.to}, {"level", send.level}};
  if (send.automation) out["automation"] = *send.automation;
  return out;
}

inline common::Json to_json(const TrackMix& mix) {
  common::Json out = common::Json::object();
  out["track"] = mix.track;
  add_levels(out, mix.volume, mix.volume_automation, mix.pan, mix.pan_automation);
  out["output"] = mix.output;
  if (mix.group_track) out["group_track"] = *mix.group_track;
  common::Json sends = common::Json::array();
  for (const auto& send : mix.sends) sends.push_back(to_json(send));
  out["sends"] = std::move(sends);
  return out;
}

inline common::Json to_json(const ChannelMix& mix) {
  common::Json out = common::Json::object();
  if (mix.index) out["index"] = *mix.index;
  out["name"] = mix.name;
  add_levels(out, mix.volume, mix.volume_automation, mix.pan, mix.pan_automation);
  out["devices"] = mix.devices;
  out["total_devices"] = mix.total_devices;
  out["truncated"] = mix.truncated;
  return out;
}

inline common::Json to_json(const MixerMap& map) {
  common::Json tracks = common::Json::array();
  for (const auto& track : map.tracks) tracks.push_back(to_json(track));
  common::Json returns = common::Json::array();
  for (const auto& channel : map.returns) returns.push_back(to_json(channel));
  return {{"tracks", std::move(tracks)},
          {"returns", std::move(returns)},
          {"master", map.master ? to_json(*map.master) : common::Json(nullptr)}};
}

}  // namespace tools::mixer
