/*
 * Works out how to split long reads over tracks, parameters or notes into consecutive pieces.
 * Track reads are cut by a cost budget or a fixed size, and the shrinking cut gives each range its
 * own length until the length reaches 1. Nothing is kept between calls, and a count of zero gives
 * no ranges except for notes, which get at least one window.
 */
#include "osc/budget.hpp"

#include <cmath>

namespace osc::budget {
namespace {

// Size must be at least 1 or the loop never advances; both callers ensure that.
std::vector<TrackRange> cut(std::uint32_t count, std::uint32_t size) {
  std::vector<TrackRange> ranges;
  // 64-bit positions keep start + size from wrapping when count is near the 32-bit limit.
  for (std::uint64_t start = 0; start < count; start += size) {
    std::uint64_t end = std::min<std::uint64_t>(start + size, count);
    ranges.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
  }
  return ranges;
}

}  // namespace

std::uint32_t track_chunk_size(std::uint32_t scene_count, std::uint32_t base_cost,
                               std::uint32_t cost_per_scene) {
  std::uint64_t scenes = scene_count == 0 ? 1 : scene_count;
  // With base 2, 1 per scene and 4 scenes the cost is 6, and 1792 / 6 gives 298 tracks.
  std::uint64_t cost = std::uint64_t{base_cost} + std::uint64_t{cost_per_scene} * scenes;
  if (cost == 0) cost = 1;
  std::uint64_t size = kTrackDataBudget / cost;
  // A track dearer than the whole budget still has to be read, so it gets a chunk of its own.
  if (size == 0) size = 1;
  return static_cast<std::uint32_t>(size);
}

std::vector<TrackRange> track_chunks(std::uint32_t track_count, std::uint32_t scene_count,
                                     std::uint32_t base_cost, std::uint32_t cost_per_scene) {
  return cut(track_count, track_chunk_size(scene_count, base_cost, cost_per_scene));
}

std::vector<TrackRange> shrinking_chunks(std::uint32_t track_count, std::uint32_t size) {
  std::vector<TrackRange> ranges;
  std::uint64_t length = size == 0 ? 1 : size;
  for (std::uint64_t start = 0; start < track_count;) {
    const std::uint64_t end = std::min<std::uint64_t>(start + length, track_count);
    ranges.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    start = end;
    // 700 tracks from size 331 give lengths 331, 330 and the remaining 39.
    if (length > 1) --length;
  }
  return ranges;
}

std::vector<TrackRange> mixer_chunks(std::uint32_t track_count) {
  return cut(track_count, kMixerChunkTracks);
}

std::vector<ParamWindow> param_string_windows(std::uint32_t parameter_count) {
  std::vector<ParamWindow> windows;
  for (std::uint64_t offset = 0; offset < parameter_count; offset += kParamsPerWindow) {
    auto count = std::min<std::uint64_t>(kParamsPerWindow, parameter_count - offset);
    windows.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count)});
  }
  return windows;
}

std::vector<NoteWindow> note_windows(std::uint32_t note_count, float span) {
  // Must come first: NaN passes the span <= 0 test below as false, and an infinite step times 0
  // would be NaN.
  if (!std::isfinite(span)) return {NoteWindow{0.0f, 0.0f}};
  if (span <= 0.0f || note_count < kMultiWindowNotes) {
    return {NoteWindow{0.0f, span > 0.0f ? span : 0.0f}};
  }
  // Rounds up: 299 notes give 2 windows, 597 give 3.
  const std::uint32_t k = (note_count + kNotesPerWindow - 1) / kNotesPerWindow;
  const float step = span / static_cast<float>(k);
  std::vector<float> bounds(k + 1);
  for (std::uint32_t i = 0; i < k; ++i) bounds[i] = static_cast<float>(i) * step;
  // The end is set to span itself, since k * step may miss it by rounding.
  bounds[k] = span;
  std::vector<NoteWindow> windows;
  windows.reserve(k);
  for (std::uint32_t i = 0; i < k; ++i) windows.push_back({bounds[i], bounds[i + 1] - bounds[i]});
  return windows;
}

}  // namespace osc::budget
