/*
 * Turns the connector's elements for one clip into an identity record, refusing the whole clip
 * when a needed element is unreadable, and compares two such records.
 */
#include "tools/arrangement_clip.hpp"

#include "tools/fence.hpp"
#include "tools/reply_elements.hpp"

namespace tools {

bool same_identity(const ArrangementClipIdentity& a, const ArrangementClipIdentity& b) {
  return a.start_beats == b.start_beats && a.length_beats == b.length_beats && a.muted == b.muted &&
         a.is_midi == b.is_midi && a.name == b.name && a.loop_region == b.loop_region;
}

std::optional<ArrangementClipIdentity> decode_arrangement_clip(
    std::span<const osc::Value> elements) {
  // Six elements reach up to the looping flag; the loop ends are asked for further down, once that
  // flag is true.
  if (elements.size() < 6) return std::nullopt;
  const std::string* name = as_string(elements[0]);
  const auto start = as_f64(elements[1]);
  const auto end = as_f64(elements[2]);
  const auto muted = as_flag(elements[3], kArrangementFlagRule);
  const auto is_midi = as_flag(elements[4], kArrangementFlagRule);
  const auto looping = as_flag(elements[5], kArrangementFlagRule);
  if (!name || !start || !end || !muted || !is_midi || !looping) return std::nullopt;
  // A clip whose start is not before its end is unreadable (NaN included).
  if (!(*start < *end)) return std::nullopt;
  ArrangementClipIdentity clip;
  if (!name->empty()) clip.name = fence::fence(*name);
  clip.start_beats = *start;
  // A clip from beat 8 to beat 9 gets length 1, and the check above keeps the length positive.
  clip.length_beats = *end - *start;
  clip.muted = *muted;
  clip.is_midi = *is_midi;
  if (*looping) {
    if (elements.size() < kArrangementClipElements) return std::nullopt;
    const auto loop_start = as_f64(elements[6]);
    const auto loop_end = as_f64(elements[7]);
    // The negated comparison also refuses a NaN and a loop of length zero.
    if (!loop_start || !loop_end || !(*loop_start < *loop_end)) return std::nullopt;
    clip.loop_region = LoopRegion{*loop_start, *loop_end};
  }
  return clip;
}

}  // namespace tools
