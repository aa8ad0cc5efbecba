#pragma once

// Pieces of the partial-result reasons that the track-range readers share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Track or channel indices in decimal joined with ", ".
std::string index_list(const std::vector<std::int32_t>& indices);

// "truncated_to_first_{read}_tracks: the set has {count}" when fewer tracks
// were read than the set has; nothing otherwise.
std::optional<std::string> truncation_reason(std::uint64_t track_count, std::uint64_t tracks_read);

// The parts that are present, joined with "; "; nothing when none is.
std::optional<std::string> join_reason_parts(const std::vector<std::optional<std::string>>& parts);

}  // namespace tools
