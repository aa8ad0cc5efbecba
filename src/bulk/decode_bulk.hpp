#pragma once

// A bulk reply carries three values per track of its range; the mirror keeps
// them as one value per track and field, keyed like the single reads.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bulk/addresses.hpp"
#include "common/diag.hpp"
#include "deltas/delta.hpp"
#include "osc/value.hpp"

namespace bulk {

using FieldTable = std::array<std::string_view, 3>;

inline constexpr std::string_view kTrackDataAddress = kTrackData.address;
inline constexpr std::string_view kMixerDataAddress = kMixerData.address;
inline constexpr FieldTable kTrackDataFields{kTrackName.address, kTrackMute.address,
                                             kTrackSolo.address};
inline constexpr FieldTable kMixerDataFields{kTrackVolume.address, kTrackPanning.address,
                                             kTrackVolumeDb.address};

// Track by track, field by field; empty when the argument count does not fit
// the range, with a stderr line thinned by `dropped` (a connector that keeps
// answering with the wrong length must not write a line per reply).
std::vector<deltas::Delta> decode_bulk(std::uint32_t start, std::uint32_t end,
                                       const osc::Args& args, const FieldTable& fields,
                                       std::string_view label, common::ThinnedLine& dropped);

}  // namespace bulk
