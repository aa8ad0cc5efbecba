#pragma once

// Reads that could answer long lists are cut into pieces so each reply stays
// within the connector's datagram limit. Pure functions.

#include <cstdint>
#include <utility>
#include <vector>

namespace osc::budget {

inline constexpr std::uint32_t kTrackDataBudget = 1792;  // cost units per track_data chunk
inline constexpr std::uint32_t kMixerChunkTracks = 331;
inline constexpr std::uint32_t kNotesPerWindow = 298;
inline constexpr std::uint32_t kMultiWindowNotes = 299;
inline constexpr std::uint32_t kParamsPerWindow = 140;

// Tracks first (inclusive) to second (exclusive).
using TrackRange = std::pair<std::uint32_t, std::uint32_t>;

struct ParamWindow {
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
  bool operator==(const ParamWindow&) const = default;
};

// Beats, from the start of the span being cut.
struct NoteWindow {
  float start = 0;
  float length = 0;
  bool operator==(const NoteWindow&) const = default;
};

std::vector<TrackRange> track_chunks(std::uint32_t track_count, std::uint32_t scene_count,
                                     std::uint32_t base_cost, std::uint32_t cost_per_scene);
std::vector<TrackRange> mixer_chunks(std::uint32_t track_count);
// Tracks per track_data chunk for these costs: what track_chunks cuts by.
std::uint32_t track_chunk_size(std::uint32_t scene_count, std::uint32_t base_cost,
                               std::uint32_t cost_per_scene);
// The bulk sweeps' cut: consecutive ranges of size, size - 1, size - 2, ...
// tracks, the last one the rest, shorter than every other. A bulk reply
// carries only its values, so no two ranges share a length: a reply's length
// names its range. Lengths stop shrinking at 1 track, which only a count past
// size x (size + 1) / 2 reaches.
std::vector<TrackRange> shrinking_chunks(std::uint32_t track_count, std::uint32_t size);
// A span that is not a finite number gives the single window (0, 0), never NaN bounds.
std::vector<NoteWindow> note_windows(std::uint32_t note_count, float span);
std::vector<ParamWindow> param_string_windows(std::uint32_t parameter_count);

}  // namespace osc::budget
