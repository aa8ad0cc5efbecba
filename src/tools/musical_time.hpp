#pragma once

// Where things sit in the song in the producer's terms: bar, beat and
// sixteenth, loop lengths in bars, how often a loop plays, which bars a clip
// covers. Beat times are quarter notes from the start of the song; the "beat"
// of a position is the signature's own beat (an eighth note in 6/8). Every
// position assumes the current time signature held from the start.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "tools/mirror_values.hpp"

namespace tools {

// The integer grid positions are counted on.
struct BarGrid {
  std::int64_t sixteenths_per_beat = 0;
  std::int64_t sixteenths_per_bar = 0;
  bool operator==(const BarGrid&) const = default;
};

// Bar length in beats: numerator × 4 / denominator.
double bar_length_beats(std::int64_t numerator, std::int64_t denominator);

// A grid exists only for a positive numerator, a denominator that divides 16
// and a positive finite bar length (and a bar that fits 64-bit sixteenths).
std::optional<BarGrid> bar_grid(std::int64_t numerator, std::int64_t denominator);
std::optional<BarGrid> bar_grid(const std::optional<TimeSignature>& signature);

// "bar.beat.sixteenth" of a beat time, counted from 1, with " + 0.05 beats" or
// " - 0.125 beats" after it when the time is more than 0.0001 beats off the
// sixteenth grid. Nothing for a negative or non-finite time.
std::optional<std::string> musical_position(const BarGrid& grid, double beats);

// The beat range of a tool call's "start_beats" and "end_beats" arguments.
struct BeatRange {
  enum class Kind { absent, range, invalid };
  Kind kind = Kind::absent;
  double start = 0;  // only for a range
  double end = 0;    // only for a range; +infinity when not given

  static BeatRange absent() { return {}; }
  static BeatRange invalid() { return {Kind::invalid, 0, 0}; }
  static BeatRange range(double start, double end) { return {Kind::range, start, end}; }
  bool operator==(const BeatRange&) const = default;
};

// Absent when neither member is given (a null member counts as absent);
// otherwise both must be finite numbers with 0 ≤ start < end, an absent start
// reading as 0 and an absent end as +infinity.
BeatRange beat_range(const common::Json& args);

// The wording of a looped clip's passes.
struct PassWords {
  std::string loop_words;    // "2-bar" or "3.5-beat"
  std::string count_words;   // "once" or "3 times"
  std::string span_words;    // "bars 5-10" or "bar 1"
  std::string caveat_words;  // "" or "; " + caveats joined with " and "
  bool operator==(const PassWords&) const = default;
};

struct LoopSpan {
  double start = 0;
  double end = 0;
};

// Words for a clip placed at `start` for `length` beats whose loop (in the
// clip's own beats, as is the start marker) plays `passes` times. Nothing when
// the bar length is not a positive finite number; no bar grid is needed.
std::optional<PassWords> pass_words(std::int64_t numerator, std::int64_t denominator,
                                    std::uint64_t passes, LoopSpan loop, double start,
                                    double length, double start_marker);

// Sets the clip's bar keys on `object` ("time_signature",
// "bar_positions_assume_current_signature", "start_position", "end_position",
// "length_bars"), replacing existing ones; nothing without a bar grid.
void add_bar_timing(common::Json& object, const std::optional<TimeSignature>& signature,
                    double start_beats, double length_beats);

// The pitch class ("C", "C#", ... "B") followed by floor(pitch / 12) - 2:
// 60 is C3, 0 is C-2, -1 is B-3; the names producers use for pitches.
std::string ableton_note_name(std::int32_t pitch);

}  // namespace tools
