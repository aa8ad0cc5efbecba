/*
 * Builds the text that says why a read over a range of tracks came back partial. Each cause gives
 * an optional part, and the present parts are joined into one string, so a read with nothing to
 * report gives no value rather than an empty string.
 */
#include "tools/device_chains/reasons.hpp"

#include "tools/device_chains/read.hpp"

namespace tools {

std::string index_list(const std::vector<std::int32_t>& indices) {
  std::string text;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(indices[i]);
  }
  return text;
}

std::optional<std::string> truncation_reason(std::uint64_t track_count, std::uint64_t tracks_read) {
  if (track_count <= tracks_read) return std::nullopt;
  return "truncated_to_first_" + std::to_string(tracks_read) + "_tracks: the set has " +
         std::to_string(track_count);
}

std::optional<std::string> join_reason_parts(const std::vector<std::optional<std::string>>& parts) {
  std::optional<std::string> joined;
  for (const auto& part : parts) {
    if (!part) continue;
    joined = joined ? *joined + "; " + *part : *part;
  }
  return joined;
}

std::optional<std::string> chain_map_reasons(std::uint64_t track_count, std::uint64_t tracks_read,
                                             const std::vector<std::int32_t>& missing,
                                             const std::vector<std::int32_t>& /*flags_missing*/) {
  // Truncation comes first in the result. With 40 tracks, 32 read and 3 and 7 missing, the text is
  // "truncated_to_first_32_tracks: the set has 40; no_reply_for_tracks: 3, 7".
  std::optional<std::string> no_reply;
  if (!missing.empty()) no_reply = "no_reply_for_tracks: " + index_list(missing);
  return join_reason_parts({truncation_reason(track_count, tracks_read), no_reply});
}

}  // namespace tools
