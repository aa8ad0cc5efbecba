#include "tools/device_record.hpp"

#include "tools/fence.hpp"
#include "tools/reply_elements.hpp"

namespace tools {

namespace {

// The fenced text without the fence marks around it.
std::string unfenced(std::string_view text) {
  std::string fenced = fence::fence(text);
  static constexpr std::string_view kOpen = "\u00ab";
  static constexpr std::string_view kClose = "\u00bb";
  std::string_view inner = fenced;
  // fence() leaves no marks inside, so only its own two remain to strip.
  if (inner.starts_with(kOpen)) inner.remove_prefix(kOpen.size());
  if (inner.ends_with(kClose)) inner.remove_suffix(kClose.size());
  return std::string(inner);
}

}  // namespace

std::string device_label(std::string_view name, bool rack, bool on, std::int32_t kind,
                         std::string_view second_text) {
  std::string label = fence::fence(name);
  std::string second = unfenced(second_text);
  if (!second.empty() && second != name) label += " (" + second + ")";
  if (rack) label += " [rack]";
  if (kind == kKindInstrument) label += " [instrument]";
  if (kind == kKindMidiEffect) label += " [midi effect]";
  if (!on) label += " [off]";
  return label;
}

std::optional<Device> decode_device(std::span<const osc::Value> record) {
  if (record.size() != kDeviceRecordSize) return std::nullopt;
  const std::string* name = string_at(record, 0);
  auto rack = flag_at(record, 1, kDeviceFlagRule);
  auto on = flag_at(record, 2, kDeviceFlagRule);
  auto kind = int32_at(record, 3);
  const std::string* second = string_at(record, 4);
  if (!name || !rack || !on || !kind || !second) return std::nullopt;
  return Device{device_label(*name, *rack, *on, *kind, *second), *kind, *on};
}

}  // namespace tools
