/*
 * Turns one page reply into indexed clips, or into nothing if a single part is off. Element 1
 * echoes the offset, element 2 is the total, and the clip fields follow from element 3 in equal
 * groups. Sizes and counts are checked before the first clip is decoded.
 */
#include "tools/arrangement/decode.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "tools/reply_elements.hpp"

namespace tools::arrangement {

std::optional<std::pair<std::int32_t, std::vector<ArrangementClip>>> decode_page(
    const osc::Args& reply, std::int32_t offset_asked) {
  constexpr std::size_t kMaxElements = 3 + kElementsPerClip * kClipsPerPage;  // 387
  if (reply.size() < 3 || reply.size() > kMaxElements) return std::nullopt;
  const auto offset = as_int32(reply[1]);
  const auto total = as_int32(reply[2]);
  if (!offset || *offset != offset_asked || !total || *total < 0) return std::nullopt;
  if ((reply.size() - 3) % kElementsPerClip != 0) return std::nullopt;
  const std::size_t carried = (reply.size() - 3) / kElementsPerClip;
  // An offset past the total leaves 0 rather than a negative count, so an empty page is still
  // accepted there. With total 50 and offset 48, two clips pass and three are refused.
  const std::int64_t left = std::max<std::int64_t>(std::int64_t{*total} - offset_asked, 0);
  if (static_cast<std::int64_t>(carried) > left) return std::nullopt;

  std::vector<ArrangementClip> clips;
  clips.reserve(carried);
  const std::span<const osc::Value> all(reply);
  for (std::size_t i = 0; i < carried; ++i) {
    auto fields = decode_arrangement_clip(all.subspan(3 + i * kElementsPerClip, kElementsPerClip));
    if (!fields) return std::nullopt;
    clips.push_back(
        ArrangementClip{std::move(*fields), offset_asked + static_cast<std::int32_t>(i)});
  }
  return std::pair{*total, std::move(clips)};
}

}  // namespace tools::arrangement
