#pragma once

// MIDI effects that stand before a track's instrument change the notes the
// model reads from a clip before the instrument hears them. The note tools
// read the chain alongside the notes and name those effects.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "osc/querier.hpp"
#include "tools/device_chains/records.hpp"

namespace tools::device_chains {

// The labels of the switched-on MIDI effects before the track's first
// instrument (every device read when there is none), or nothing when the
// chain could not be read. Reads up to 256 devices, 2 s per query.
asio::awaitable<std::optional<std::vector<std::string>>> midi_effects_before_instrument(
    std::shared_ptr<osc::query::Querier> query, std::int32_t track);

// The walk itself: labels before the first kind-1 device whose kind is 4 and
// that are on.
std::vector<std::string> effects_before_instrument(const std::vector<std::string>& labels,
                                                   const std::vector<DeviceFlags>& kinds);

// Nothing: "pre_midi_effects_unread": true. A non-empty list:
// "pre_midi_effects": the labels. An empty list: no key.
void add_pre_midi_effects(common::Json& notes_result,
                          const std::optional<std::vector<std::string>>& labels);

}  // namespace tools::device_chains
