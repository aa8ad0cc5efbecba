/*
 * Works out when a clip's notes sound on the song timeline and how many passes its loop makes.
 * sounding_times describes a note's repeats as a first time, a period and a count; played_notes
 * then lists only those the range and the cap allow, so a tiny loop does not mean walking every
 * pass. Counts too large for 64 bits saturate instead of wrapping.
 */
#include "tools/clip_notes/played.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace tools::clip_notes {

namespace {

// Measured in passes, not beats. Rounding can turn an exact 3 into 3.0000000000000004, which ceil
// would make 4; taking the slack off first keeps 3. pass_of adds it before floor for the same
// reason.
constexpr double kSlack = 1e-9;
constexpr auto kMaxCount = std::numeric_limits<std::uint64_t>::max();

// The first k in [0, count) whose sounding is at or after `from`; count when
// there is none. Sounding times never decrease with k (each step of the
// computation rounds monotonically), so a binary search finds it exactly,
// however many passes lie before the range.
std::uint64_t first_sounding_from(const Soundings& soundings, double from) {
  // Every k below low sounds before `from`, and no k from high on does, so the two meet at the
  // answer. low + high could overflow with a saturated count, hence the middle by difference.
  std::uint64_t low = 0;
  std::uint64_t high = soundings.count;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (soundings.at(middle) >= from) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace

std::uint64_t saturating_count(double value) {
  // Casting a NaN or an out-of-range double to an integer is undefined, so both are settled before
  // the cast.
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (value >= 18446744073709551616.0) return kMaxCount;
  return static_cast<std::uint64_t>(value);
}

std::optional<Soundings> sounding_times(double note_start, double clip_start, double clip_length,
                                        double start_marker, std::optional<LoopPair> clip_loop) {
  const double c = note_start;
  const double s = start_marker;
  std::optional<double> offset;
  std::optional<double> period;
  if (clip_loop) {
    const auto [m, o] = *clip_loop;
    // Only a note inside the loop repeats. With marker 0 and a loop from 4 to 8, a note at 2
    // sounds once.
    if (m <= c && c < o && o - m > 0.0) period = o - m;
    if (s <= c && c < o) {
      offset = c - s;
    } else if (m <= c && c < s && s < o) {
      // Note 2, marker 4, loop 0 to 8: 4 beats to the loop end and 2 more give offset 6.
      offset = c - m + (o - s);  // first sounds in the second pass
    }
  } else if (c >= s && std::isfinite(c)) {
    offset = c - s;
  }
  if (!offset || !(*offset < clip_length)) return std::nullopt;

  Soundings soundings;
  soundings.first = clip_start + *offset;
  if (period) {
    const double clip_end = clip_start + clip_length;
    soundings.period = *period;
    // A sounding exactly on the clip's end is not counted: from 16 to 40 with period 8, ceil(24 /
    // 8) leaves 16, 24 and 32.
    soundings.count = saturating_count(std::ceil((clip_end - soundings.first) / *period - kSlack));
  } else {
    soundings.count = 1;
  }
  return soundings;
}

std::vector<PlayedNote> played_notes(std::span<const Note> notes, double clip_start,
                                     double clip_length, double start_marker,
                                     std::optional<LoopPair> clip_loop,
                                     std::optional<std::pair<double, double>> range) {
  std::vector<PlayedNote> played;
  for (const auto& note : notes) {
    // Soundings are taken note by note, so the cap applies in the order of `notes`, before the
    // sort.
    if (played.size() >= kMaxPlayedTaken) break;
    if (note.mute || !(note.probability > 0.0)) continue;
    const auto soundings =
        sounding_times(note.start, clip_start, clip_length, start_marker, clip_loop);
    if (!soundings) continue;
    std::uint64_t k = range ? first_sounding_from(*soundings, range->first) : 0;
    for (; k < soundings->count && played.size() < kMaxPlayedTaken; ++k) {
      const double time = soundings->at(k);
      // Times never decrease with k: the first past the range ends this note.
      if (range && !(time < range->second)) break;
      played.emplace_back(time, note);
    }
  }
  // strong_order ranks even NaN and the two zeros, so the sort gets a valid ordering; equal time
  // and pitch keep the order of `notes`.
  std::stable_sort(played.begin(), played.end(), [](const PlayedNote& a, const PlayedNote& b) {
    const auto order = std::strong_order(a.first, b.first);
    if (order != 0) return order < 0;
    return a.second.pitch < b.second.pitch;
  });
  return played;
}

std::uint64_t extra_loop_passes(double clip_start, double clip_length, double start_marker,
                                LoopPair clip_loop) {
  const auto [loop_start, loop_end] = clip_loop;
  if (start_marker >= loop_end) return 0;
  const double loop_length = loop_end - loop_start;
  const double first_pass_end = clip_start + (loop_end - start_marker);
  const double clip_end = clip_start + clip_length;
  if (loop_length <= 0.0 || first_pass_end >= clip_end) return first_pass_end < clip_end ? 1 : 0;
  return saturating_count(std::ceil((clip_end - first_pass_end) / loop_length - kSlack));
}

std::uint64_t loop_passes(std::uint64_t extra) {
  return extra == kMaxCount ? kMaxCount : extra + 1;
}

std::vector<double> loop_pass_starts(double clip_start, double first_pass_end, double loop_length,
                                     std::uint64_t passes) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(passes, kMaxPassStarts));
  std::vector<double> starts;
  starts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    starts.push_back(i == 0 ? clip_start
                            : first_pass_end + static_cast<double>(i - 1) * loop_length);
  }
  return starts;
}

std::uint64_t pass_of(double time, double first_pass_end, double loop_length, double start_marker,
                      std::optional<LoopPair> clip_loop) {
  if (!clip_loop || start_marker >= clip_loop->second || time < first_pass_end ||
      loop_length <= 0.0) {
    return 1;
  }
  const std::uint64_t passes_after_first =
      saturating_count(std::floor((time - first_pass_end) / loop_length + kSlack));
  // The first pass is 1, so a time exactly at first_pass_end is in pass 2. The test keeps the + 2
  // from wrapping.
  return passes_after_first >= kMaxCount - 1 ? kMaxCount : passes_after_first + 2;
}

}  // namespace tools::clip_notes
