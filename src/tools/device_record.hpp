#pragma once

// The five elements that describe a device in connector replies (name, Rack
// flag, on flag, kind, second text) and the one-line label the model reads.
// Device chains, mixer channels, racks and the MIDI-effects line share them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "osc/value.hpp"
#include "tools/reply_elements.hpp"

namespace tools {

inline constexpr std::int32_t kKindInstrument = 1;
inline constexpr std::int32_t kKindMidiEffect = 4;
inline constexpr std::size_t kDeviceRecordSize = 5;
// The Rack and on flags: an int32 0 or 1, or a boolean; any other int is
// malformed.
inline constexpr FlagRule kDeviceFlagRule = FlagRule::BoolOrZeroOrOne;

struct Device {
  std::string label;
  std::int32_t kind = 0;
  bool on = false;
  bool operator==(const Device&) const = default;
};

// «name», then " (second)" when the fenced second text differs from the raw
// name, " [rack]", " [instrument]" or " [midi effect]", and " [off]".
std::string device_label(std::string_view name, bool rack, bool on, std::int32_t kind,
                         std::string_view second_text);

// Exactly five elements: string name, Rack flag, on flag (kDeviceFlagRule),
// int32 kind, string second text. Nothing when any is off.
std::optional<Device> decode_device(std::span<const osc::Value> record);

}  // namespace tools
