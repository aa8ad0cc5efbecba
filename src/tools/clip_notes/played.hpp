#pragma once

// When the notes of an arrangement clip sound in the song. A looped clip plays
// its loop again and again until the clip ends on the timeline, so one note
// written in the clip may sound many times.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tools/clip_notes/note.hpp"
#include "tools/clip_notes/snapshot.hpp"

namespace tools::clip_notes {

// The played list stops taking soundings here; more than 256 means the source
// view is shown instead.
inline constexpr std::size_t kMaxPlayedTaken = 257;
inline constexpr std::size_t kMaxPlayedShown = 256;
inline constexpr std::size_t kMaxPassStarts = 32;

// A note's soundings: `count` times, at first + k × period for k = 0 ... count - 1
// (a note that does not repeat sounds once, with period 0).
struct Soundings {
  double first = 0.0;
  double period = 0.0;
  std::uint64_t count = 0;

  double at(std::uint64_t k) const { return first + static_cast<double>(k) * period; }
};

// The soundings of a note starting at `note_start` in the clip, or nothing
// when it never sounds. The count can be astronomically large for a tiny loop,
// so the times are described, not listed.
std::optional<Soundings> sounding_times(double note_start, double clip_start, double clip_length,
                                        double start_marker, std::optional<LoopPair> clip_loop);

// A sounding: its time on the song timeline and the note.
using PlayedNote = std::pair<double, Note>;

// Each sounding of each note that is not muted and may play, kept when there
// is no range or range.first <= time < range.second; stops once 257 are taken.
// Sorted by time (total order of doubles), then pitch; stable.
std::vector<PlayedNote> played_notes(std::span<const Note> notes, double clip_start,
                                     double clip_length, double start_marker,
                                     std::optional<LoopPair> clip_loop,
                                     std::optional<std::pair<double, double>> range);

// The loop passes after the first: 0 when the start marker is at or past the
// loop end; else, when the loop is empty or the first pass reaches the clip's
// end, 1 if it ends before the clip does and 0 otherwise; else
// ceil((clip end - first pass end) / loop length - 1e-9), saturating.
std::uint64_t extra_loop_passes(double clip_start, double clip_length, double start_marker,
                                LoopPair clip_loop);

// extra + 1, saturating at the largest 64-bit value.
std::uint64_t loop_passes(std::uint64_t extra);

// clip start, then first_pass_end, + loop_length, + 2 × loop_length, ...:
// min(passes, 32) starts in all.
std::vector<double> loop_pass_starts(double clip_start, double first_pass_end, double loop_length,
                                     std::uint64_t passes);

// The loop pass a sounding at `time` belongs to, counted from 1.
std::uint64_t pass_of(double time, double first_pass_end, double loop_length, double start_marker,
                      std::optional<LoopPair> clip_loop);

// A double taken to an unsigned 64-bit count: NaN and negatives give 0, values
// beyond the range its largest value.
std::uint64_t saturating_count(double value);

}  // namespace tools::clip_notes
