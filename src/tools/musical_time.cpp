/*
 * Turns beats and time signatures into the words and numbers shown to the user: bar positions,
 * loop descriptions, beat ranges read from arguments, and note names. Beats are quarter notes
 * throughout, whatever the signature's denominator. Two bases serve the rest: `bar_length_beats`
 * gives a bar as a floating-point length, and `bar_grid` gives it in whole sixteenths for exact
 * integer division. Input that cannot be used yields no value, and counts made from doubles are
 * clamped instead of wrapping.
 */
#include "tools/musical_time.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/text.hpp"

namespace tools {

namespace {

constexpr double off_grid_tolerance_beats = 0.0001;
// Absorbs rounding error from dividing by the bar length, so that a loop or an end meant to lie on
// a bar line is treated as lying on it.
constexpr double whole_tolerance = 1e-9;
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// A double as a signed 64-bit integer, clamped to its range; NaN reads as 0.
std::int64_t saturating_int64(double value) {
  // Casting NaN or an out-of-range double to an integer is undefined behavior, so these cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything from it on is out of range.
  if (value >= 9223372036854775808.0) return int64_max;
  // The comparison is strict because -2^63 itself fits and may go on to the cast.
  if (value < -9223372036854775808.0) return int64_min;
  return static_cast<std::int64_t>(value);
}

// Counting from 1 must not wrap a count that was clamped at the maximum.
std::int64_t plus_one(std::int64_t count) {
  return count == int64_max ? count : count + 1;
}

// |amount| with six decimals, trailing zeros and a trailing point removed.
std::string six_decimals(double amount) {
  // The largest double prints 309 digits before the point, so with the point and six decimals it
  // still fits.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.6f", amount);
  std::string text(buffer);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The text always contains a point, which stops the zero loop before it reaches the whole part:
  // "10.000000" becomes "10." and then "10", and "0.500000" becomes "0.5".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// 6/8 gives 6 * 4 / 8 = 3 beats. A zero denominator yields infinity or NaN rather than a trap, so
// callers must check the signature or the result.
double bar_length_beats(std::int64_t numerator, std::int64_t denominator) {
  return static_cast<double>(numerator) * 4.0 / static_cast<double>(denominator);
}

std::optional<BarGrid> bar_grid(std::int64_t numerator, std::int64_t denominator) {
  // Only the denominators 1, 2, 4, 8 and 16 divide a sixteenth grid evenly. The sign checks come
  // first, so the remainder is never taken by zero.
  if (numerator <= 0 || denominator <= 0 || 16 % denominator != 0) return std::nullopt;
  const double bar = bar_length_beats(numerator, denominator);
  if (!std::isfinite(bar) || bar <= 0) return std::nullopt;
  BarGrid grid;
  // A beat of this grid is the signature's own unit, not a quarter note: in 6/8 it is 2
  // sixteenths, and the bar is 12.
  grid.sixteenths_per_beat = 16 / denominator;
  // A numerator this large cannot be counted in sixteenths; no grid rather
  // than a wrapped one.
  if (__builtin_mul_overflow(numerator, grid.sixteenths_per_beat, &grid.sixteenths_per_bar)) {
    return std::nullopt;
  }
  return grid;
}

std::optional<BarGrid> bar_grid(const std::optional<TimeSignature>& signature) {
  if (!signature) return std::nullopt;
  return bar_grid(signature->numerator, signature->denominator);
}

std::optional<std::string> musical_position(const BarGrid& grid, double beats) {
  if (!std::isfinite(beats) || beats < 0) return std::nullopt;
  if (grid.sixteenths_per_beat <= 0 || grid.sixteenths_per_bar <= 0) return std::nullopt;
  // Rounds to the nearest sixteenth. In 4/4, 5.25 beats are 21 sixteenths: bar 21 / 16 + 1 = 2
  // with 5 left over, beat 5 / 4 + 1 = 2, sixteenth 5 % 4 + 1 = 2, so "2.2.2".
  const std::int64_t sixteenths = saturating_int64(std::round(4.0 * beats));
  const std::int64_t bar = plus_one(sixteenths / grid.sixteenths_per_bar);
  const std::int64_t in_bar = sixteenths % grid.sixteenths_per_bar;
  const std::int64_t beat = in_bar / grid.sixteenths_per_beat + 1;
  const std::int64_t sixteenth = in_bar % grid.sixteenths_per_beat + 1;
  std::string text =
      std::to_string(bar) + "." + std::to_string(beat) + "." + std::to_string(sixteenth);

  // What rounding took away, with its sign: 5.3 beats read "2.2.2 + 0.05 beats" and 5.2 beats read
  // "2.2.2 - 0.05 beats".
  const double rest = beats + static_cast<double>(sixteenths) * -0.25;
  if (std::fabs(rest) <= off_grid_tolerance_beats) return text;
  return text + (rest > 0 ? " + " : " - ") + six_decimals(std::fabs(rest)) + " beats";
}

BeatRange beat_range(const common::Json& args) {
  // A missing key, a null and arguments that are not an object all count as not given, which is
  // distinct from a given value that is invalid.
  const auto member = [&args](const char* name) -> const common::Json* {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(name);
    if (found == args.end() || found->is_null()) return nullptr;
    return &*found;
  };
  const common::Json* start_member = member("start_beats");
  const common::Json* end_member = member("end_beats");
  if (!start_member && !end_member) return BeatRange::absent();

  const auto finite_number = [](const common::Json* value) -> std::optional<double> {
    if (!value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  };
  // With only one bound given, the other stays open: from 0, or up to infinity.
  double start = 0;
  double end = std::numeric_limits<double>::infinity();
  if (start_member) {
    const auto read = finite_number(start_member);
    if (!read) return BeatRange::invalid();
    start = *read;
  }
  if (end_member) {
    const auto read = finite_number(end_member);
    if (!read) return BeatRange::invalid();
    end = *read;
  }
  // Equal bounds are refused too, since start 4 and end 4 span nothing.
  if (start < 0 || !(start < end)) return BeatRange::invalid();
  return BeatRange::range(start, end);
}

std::optional<PassWords> pass_words(std::int64_t numerator, std::int64_t denominator,
                                    std::uint64_t passes, LoopSpan loop, double start,
                                    double length, double start_marker) {
  const double bar = bar_length_beats(numerator, denominator);
  if (!std::isfinite(bar) || bar <= 0) return std::nullopt;

  PassWords words;
  const double loop_length = loop.end - loop.start;
  const double ratio = loop_length / bar;
  // In 4/4 a loop of 8 beats has the ratio 2 and reads "2-bar"; one of 6 beats has 1.5 and reads
  // "6-beat".
  const double whole_bars = std::round(ratio);
  words.loop_words = std::fabs(ratio - whole_bars) < whole_tolerance
                         ? common::format_number(whole_bars) + "-bar"
                         : common::format_number(loop_length) + "-beat";

  words.count_words = passes == 1 ? "once" : std::to_string(passes) + " times";

  const bool starts_mid_loop =
      loop.start + whole_tolerance < start_marker && start_marker < loop.end;
  // Passes counted in floating point: no pass count, zero included, can wrap.
  const double played_until = (static_cast<double>(passes) - 1.0) * loop_length +
                              (loop.end - start_marker) + start - whole_tolerance;
  // The first pass runs only from the start marker to the loop end, and the others run the whole
  // loop. Three passes over 0 to 4 from marker 0 need 2 * 4 + 4 = 12 beats: a length of 10 cuts
  // the last one short, and a length of 12 does not, thanks to the tolerance.
  const bool last_cut_short = start_marker < loop.end && played_until > start + length;
  if (starts_mid_loop || last_cut_short) {
    words.caveat_words = "; ";
    if (starts_mid_loop) words.caveat_words += "the first pass starts mid-loop";
    if (starts_mid_loop && last_cut_short) words.caveat_words += " and ";
    if (last_cut_short) words.caveat_words += "the last pass is cut short";
  }

  // Bars count from 1 and the end is exclusive. With 4-beat bars, start 4 and length 8 give first
  // 1 + 1 = 2 and last ceil(3 - 1e-9) = 3, so the bar starting at beat 12 is not named.
  const std::int64_t first = plus_one(saturating_int64(std::floor(start / bar)));
  const std::int64_t last = saturating_int64(std::ceil((start + length) / bar - whole_tolerance));
  // A zero length on a bar line puts `last` below `first`, which reads as the single bar.
  words.span_words = last > first ? "bars " + std::to_string(first) + "-" + std::to_string(last)
                                  : "bar " + std::to_string(first);
  return words;
}

void add_bar_timing(common::Json& object, const std::optional<TimeSignature>& signature,
                    double start_beats, double length_beats) {
  if (!object.is_object()) return;
  const auto grid = bar_grid(signature);
  // Without a usable grid the object is left exactly as it came, with no partial timing fields.
  if (!grid) return;
  const double bar = bar_length_beats(signature->numerator, signature->denominator);

  object["time_signature"] = {{"numerator", signature->numerator},
                              {"denominator", signature->denominator}};
  object["bar_positions_assume_current_signature"] = true;
  const auto set_position = [&object, &grid](const char* key, double beats) {
    if (auto position = musical_position(*grid, beats)) {
      object[key] = std::move(*position);
    } else {
      // Drops any position already stored under the key, so that an old value cannot pass for the
      // new one.
      object.erase(key);
    }
  };
  set_position("start_position", start_beats);
  set_position("end_position", start_beats + length_beats);
  object["length_bars"] = common::number_json(length_beats / bar);
}

std::string ableton_note_name(std::int32_t pitch) {
  static constexpr std::array<const char*, 12> kClasses = {"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};
  const std::int64_t wide = pitch;
  std::int64_t octave = wide / 12;
  std::int64_t pitch_class = wide % 12;
  // C++ division truncates toward zero, so negative pitches need moving down an octave: -1 gives
  // octave 0 and class -1, corrected to -1 and 11, hence "B-3". Pitch 60 gives 60 / 12 - 2 = 3,
  // hence "C3".
  if (pitch_class < 0) {
    pitch_class += 12;
    octave -= 1;
  }
  return std::string(kClasses[static_cast<std::size_t>(pitch_class)]) + std::to_string(octave - 2);
}

}  // namespace tools
