/*
 * Finds the MIDI effects that alter a track's notes ahead of its instrument. One track's chain is
 * read through the device chains reader, its labels and flags are walked in step, and the outcome
 * goes into the note tool's result. A failed read stays distinct from an empty list all the way to
 * the JSON.
 */
#include "tools/device_chains/midi_effects.hpp"

#include <algorithm>
#include <chrono>

#include "tools/device_chains/reader.hpp"
#include "tools/device_record.hpp"

namespace tools::device_chains {

asio::awaitable<std::optional<std::vector<std::string>>> midi_effects_before_instrument(
    std::shared_ptr<osc::query::Querier> query, std::int32_t track) {
  auto map = co_await device_chains::read(std::move(query), std::chrono::seconds(2), 0,
                                          device_chains::kMaxDevicesPerTrack,
                                          TrackRange::one(static_cast<std::uint32_t>(track)));
  // A track that could not be read is listed in `missing` instead, which leaves `tracks` empty.
  if (map.tracks.empty()) co_return std::nullopt;
  const auto& chain = map.tracks.front();
  co_return effects_before_instrument(chain.devices, chain.flags);
}

std::vector<std::string> effects_before_instrument(
    const std::vector<std::string>& labels, const std::vector<device_chains::DeviceFlags>& kinds) {
  std::vector<std::string> effects;
  std::size_t count = std::min(labels.size(), kinds.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Tested without looking at `on`, so a switched-off instrument ends the walk too.
    if (kinds[i].kind == kKindInstrument) break;
    if (kinds[i].kind == kKindMidiEffect && kinds[i].on) effects.push_back(labels[i]);
  }
  return effects;
}

void add_pre_midi_effects(common::Json& notes_result,
                          const std::optional<std::vector<std::string>>& labels) {
  if (!labels) {
    notes_result["pre_midi_effects_unread"] = true;
  } else if (!labels->empty()) {
    notes_result["pre_midi_effects"] = *labels;
  }
}

}  // namespace tools::device_chains
