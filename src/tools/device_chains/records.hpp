#pragma once

// The device chain records of one read. Header only (types and their JSON),
// so the budget trim can measure them without linking the reader.
//
// `to_json` gives the tool's value (object keys in ascending order, like every
// value the native side builds), the form the budget trim measures too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tools::device_chains {

// Kind and on flag of one listed device; not written, read by the
// MIDI-effects line.
struct DeviceFlags {
  std::int32_t kind = 0;
  bool on = false;
  bool operator==(const DeviceFlags&) const = default;
};

struct TrackChain {
  std::int32_t track = 0;
  std::vector<std::string> devices;  // labels, in chain order
  std::uint64_t device_offset = 0;
  std::uint64_t total_devices = 0;
  std::optional<std::uint64_t> next_device_offset;
  bool truncated = false;          // exactly when next_device_offset is set
  std::vector<DeviceFlags> flags;  // one per label
  bool operator==(const TrackChain&) const = default;
};

struct ChainMap {
  std::vector<TrackChain> tracks;           // in track order
  std::vector<std::int32_t> missing;        // ascending
  std::vector<std::int32_t> flags_missing;  // always empty from this reader
  bool operator==(const ChainMap&) const = default;
};

inline common::Json to_json(const TrackChain& chain) {
  common::Json out = common::Json::object();
  out["track"] = chain.track;
  out["devices"] = chain.devices;
  out["device_offset"] = chain.device_offset;
  out["total_devices"] = chain.total_devices;
  out["next_device_offset"] =
      chain.next_device_offset ? common::Json(*chain.next_device_offset) : common::Json(nullptr);
  out["truncated"] = chain.truncated;
  return out;
}

inline common::Json to_json(const ChainMap& map) {
  common::Json tracks = common::Json::array();
  for (const auto& chain : map.tracks) tracks.push_back(to_json(chain));
  return {{"tracks", std::move(tracks)},
          {"missing", map.missing},
          {"flags_missing", map.flags_missing}};
}

}  // namespace tools::device_chains
