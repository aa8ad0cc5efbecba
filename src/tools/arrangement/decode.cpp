#include "tools/arrangement/decode.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "tools/fence.hpp"
#include "tools/reply_elements.hpp"

namespace tools::arrangement {

namespace {

// The fields a page clip and an identity share, from `name` on.
struct ClipFields {
  std::optional<std::string> name;
  double start = 0.0;
  double end = 0.0;
  bool muted = false;
  bool is_midi = false;
  std::optional<LoopRegion> loop;
};

// `elements` starts at the name; the loop ends are read only when looping and
// must then be present.
std::optional<ClipFields> decode_clip_fields(std::span<const osc::Value> elements) {
  if (elements.size() < 6) return std::nullopt;
  const auto* name = std::get_if<std::string>(&elements[0]);
  const auto start = as_f64(elements[1]);
  const auto end = as_f64(elements[2]);
  const auto muted = as_flag(elements[3]);
  const auto is_midi = as_flag(elements[4]);
  const auto looping = as_flag(elements[5]);
  if (!name || !start || !end || !muted || !is_midi || !looping) return std::nullopt;
  // A clip whose start is not before its end is unreadable (NaN included).
  if (!(*start < *end)) return std::nullopt;
  ClipFields fields;
  if (!name->empty()) fields.name = fence::fence(*name);
  fields.start = *start;
  fields.end = *end;
  fields.muted = *muted;
  fields.is_midi = *is_midi;
  if (*looping) {
    if (elements.size() < 8) return std::nullopt;
    const auto loop_start = as_f64(elements[6]);
    const auto loop_end = as_f64(elements[7]);
    if (!loop_start || !loop_end || !(*loop_start < *loop_end)) return std::nullopt;
    fields.loop = LoopRegion{*loop_start, *loop_end};
  }
  return fields;
}

}  // namespace

std::optional<std::pair<std::int32_t, std::vector<ArrangementClip>>> decode_page(
    const osc::Args& reply, std::int32_t offset_asked) {
  constexpr std::size_t kMaxElements = 3 + kElementsPerClip * kClipsPerPage;  // 387
  if (reply.size() < 3 || reply.size() > kMaxElements) return std::nullopt;
  const auto offset = as_int32(reply[1]);
  const auto total = as_int32(reply[2]);
  if (!offset || *offset != offset_asked || !total || *total < 0) return std::nullopt;
  if ((reply.size() - 3) % kElementsPerClip != 0) return std::nullopt;
  const std::size_t carried = (reply.size() - 3) / kElementsPerClip;
  const std::int64_t left = std::max<std::int64_t>(std::int64_t{*total} - offset_asked, 0);
  if (static_cast<std::int64_t>(carried) > left) return std::nullopt;

  std::vector<ArrangementClip> clips;
  clips.reserve(carried);
  const std::span<const osc::Value> all(reply);
  for (std::size_t i = 0; i < carried; ++i) {
    const auto fields = decode_clip_fields(all.subspan(3 + i * kElementsPerClip, kElementsPerClip));
    if (!fields) return std::nullopt;
    ArrangementClip clip;
    clip.index = offset_asked + static_cast<std::int32_t>(i);
    clip.name = fields->name;
    clip.start_beats = fields->start;
    clip.length_beats = fields->end - fields->start;
    clip.muted = fields->muted;
    clip.is_midi = fields->is_midi;
    clip.loop_region = fields->loop;
    clips.push_back(std::move(clip));
  }
  return std::pair{*total, std::move(clips)};
}

std::optional<ArrangementClipIdentity> decode_identity(const osc::Args& reply) {
  if (reply.size() < 8) return std::nullopt;
  const auto fields = decode_clip_fields(std::span<const osc::Value>(reply).subspan(2));
  if (!fields) return std::nullopt;
  ArrangementClipIdentity identity;
  identity.name = fields->name;
  identity.start_beats = fields->start;
  identity.length_beats = fields->end - fields->start;
  identity.muted = fields->muted;
  identity.is_midi = fields->is_midi;
  identity.loop_region = fields->loop;
  return identity;
}

}  // namespace tools::arrangement
