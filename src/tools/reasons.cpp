/*
 * Builds the text that says why a result is partial; join_reasons feeds each present part to
 * append_reason, which alone places the separator.
 */
#include "tools/reasons.hpp"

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
  // Reading 512 of 512 tracks is complete and gives no reason.
  if (track_count <= tracks_read) return std::nullopt;
  return "truncated_to_first_" + std::to_string(tracks_read) + "_tracks: the set has " +
         std::to_string(track_count);
}

void append_reason(std::optional<std::string>& reason, std::string_view part) {
  if (reason) {
    *reason += "; ";
    *reason += part;
  } else {
    // The first part opens the text, so no separator stands in front of it.
    reason.emplace(part);
  }
}

std::optional<std::string> join_reasons(std::initializer_list<std::optional<std::string>> parts) {
  std::optional<std::string> joined;
  for (const auto& part : parts)
    if (part) append_reason(joined, *part);
  return joined;
}

}  // namespace tools
