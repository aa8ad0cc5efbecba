#pragma once

// Strict decoding of the connector's arrangement replies: a reply of any
// other shape counts as unreadable.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "osc/value.hpp"
#include "tools/arrangement/records.hpp"

namespace tools::arrangement {

inline constexpr std::int32_t kClipsPerPage = 48;
inline constexpr std::size_t kElementsPerClip = kArrangementClipElements;

// (total, clips) of a page asked at `offset_asked`; the clips get the indices
// offset, offset + 1, ...
std::optional<std::pair<std::int32_t, std::vector<ArrangementClip>>> decode_page(
    const osc::Args& reply, std::int32_t offset_asked);

}  // namespace tools::arrangement
