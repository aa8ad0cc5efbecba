#pragma once

// The decoded sample of one clip or Simpler as the connector reports it, the
// played intervals, and the profile steps planned over them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tools::sample {

// One played interval: the clip's own beats and frames of the file.
struct Interval {
  double start_beat = 0;
  double end_beat = 0;
  double start_frame = 0;
  double end_frame = 0;
};

struct Position {
  double start = 0;  // song beats
  double end = 0;
};

struct ClipSettings {
  std::optional<bool> looping;
  std::optional<bool> muted;
  // In the clip's beats; seconds for an unwarped clip.
  std::optional<double> start_marker;
  std::optional<double> loop_start;
  std::optional<double> loop_end;
  std::optional<Position> position;
  std::optional<double> tempo;  // song BPM
};

struct SimplerSettings {
  std::optional<std::int32_t> playback_mode;  // 0 Classic, 1 One-Shot, 2 Slice
  std::optional<std::int32_t> slices;
  std::optional<std::pair<double, double>> held_loop;  // file frames
};

struct SampleRead {
  std::optional<std::string> file_path;
  std::optional<double> sample_rate;
  std::optional<double> file_frames;
  std::optional<bool> warping;
  std::optional<std::int32_t> warp_mode;
  std::optional<std::string> gain;
  std::optional<double> transpose;
  std::optional<double> detune;
  std::vector<Interval> intervals;  // in playing order
  std::variant<ClipSettings, SimplerSettings> settings;
};

// One profile step: half-open stream positions [start, end).
struct Segment {
  std::optional<double> beat;  // for steps planned on beats
  double at_s = 0;             // the step's start in seconds of the file
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Segment&) const = default;
};

struct NotAsked {
  bool operator==(const NotAsked&) const = default;
};
struct Steps {
  std::vector<Segment> segments;
  bool operator==(const Steps&) const = default;
};
struct Unavailable {
  std::string reason;
  bool operator==(const Unavailable&) const = default;
};
using Profile = std::variant<NotAsked, Steps, Unavailable>;

// A frame value as an unsigned frame index: negatives become 0, the nearest
// integer with halves away from zero, saturating above 2^64 - 1.
std::uint64_t frame_index(double frame);

// Each interval's first stream position.
std::vector<std::uint64_t> stream_offsets(const std::vector<Interval>& intervals);

}  // namespace tools::sample
