/*
 * Table-driven checks of the bar arithmetic, from grid construction through positions, beat ranges
 * and loop wording to the JSON keys of a clip. Positions and clip timing depend on a grid
 * existing, so the grid cases come first, while the loop wording needs only a positive bar length.
 * Most expected values are exact strings, so a change in wording, rounding or spacing fails here.
 * The extreme inputs pin saturation: a count too large for its integer type must stay at the
 * maximum.
 */
#include "tools/musical_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tools {
namespace {

using common::Json;

constexpr double inf = std::numeric_limits<double>::infinity();

// A beat holds 16 / denominator sixteenths and a bar numerator times that: 6/8 gives 2 and 6 × 2 =
// 12. A denominator of 3 or 32 leaves no whole number of sixteenths per beat, so no grid exists.
TEST(BarGrid, ExistsOnlyForDenominatorsDividing16) {
  EXPECT_EQ(bar_grid(4, 4), (BarGrid{4, 16}));
  EXPECT_EQ(bar_grid(6, 8), (BarGrid{2, 12}));
  EXPECT_EQ(bar_grid(3, 16), (BarGrid{1, 3}));
  EXPECT_EQ(bar_grid(7, 3), std::nullopt);
  EXPECT_EQ(bar_grid(0, 4), std::nullopt);
  EXPECT_EQ(bar_grid(4, 0), std::nullopt);
  EXPECT_EQ(bar_grid(-4, 4), std::nullopt);
  EXPECT_EQ(bar_grid(4, 32), std::nullopt);
  EXPECT_EQ(bar_grid(std::optional<TimeSignature>{}), std::nullopt);
  // Sixteenths per bar would not fit 64 bits.
  EXPECT_EQ(bar_grid(std::numeric_limits<std::int64_t>::max() / 2, 1), std::nullopt);
}

// The nearest sixteenth is found first and the remainder is reported against it. In 4/4, 1.3 beats
// is 5.2 sixteenths, which rounds to 5: beat 2, sixteenth 2, with 0.05 beats left over. In 6/8 a
// beat has two sixteenths, so 2.75 beats is 11 sixteenths, or five whole beats and one more,
// giving 1.6.2.
TEST(MusicalPosition, Table) {
  struct Case {
    std::int64_t numerator, denominator;
    double beats;
    std::optional<std::string> position;
  };
  const Case cases[] = {
      {4, 4, 0, "1.1.1"},
      {4, 4, 4, "2.1.1"},
      {4, 4, 1.25, "1.2.2"},
      {4, 4, 1.3, "1.2.2 + 0.05 beats"},
      {4, 4, 0.1, "1.1.1 + 0.1 beats"},
      {4, 4, 0.125, "1.1.2 - 0.125 beats"},  // halves away from zero
      {4, 4, 2.00005, "1.3.1"},              // within 0.0001 of the grid
      {4, 4, -0.0, "1.1.1"},
      {4, 4, -0.5, std::nullopt},
      {4, 4, inf, std::nullopt},
      {4, 4, std::nan(""), std::nullopt},
      {6, 8, 0.5, "1.2.1"},
      {6, 8, 3, "2.1.1"},
      {6, 8, 2.75, "1.6.2"},
      {3, 16, 0.75, "2.1.1"},
      {3, 16, 0.5, "1.3.1"},
  };
  for (const Case& c : cases) {
    const auto grid = bar_grid(c.numerator, c.denominator);
    // The fatal form of the check ends the test here, because the next line dereferences the grid.
    ASSERT_TRUE(grid);
    EXPECT_EQ(musical_position(*grid, c.beats), c.position)
        << c.numerator << "/" << c.denominator << " at " << c.beats;
  }
}

TEST(MusicalPosition, HugeTimesClampWithoutWrappingTheBar) {
  // One sixteenth per bar: the clamped count of sixteenths is the bar count,
  // and counting from 1 must stay at the maximum rather than wrap.
  const auto grid = bar_grid(1, 16);
  ASSERT_TRUE(grid);
  const auto position = musical_position(*grid, 1e300);
  ASSERT_TRUE(position);
  // Only the start of the text is compared, since the remainder after the plus sign is an enormous
  // number whose digits do not matter here.
  EXPECT_EQ(position->rfind("9223372036854775807.1.1 + ", 0), 0u) << *position;
}

// Integers, unsigned integers and fractions all count as numbers, but a numeric string or a
// boolean makes the range invalid instead of being converted. An empty range such as 4 to 4 is
// invalid too. Arguments that are not an object read as absent.
TEST(BeatRange, Table) {
  struct Case {
    Json args;
    BeatRange range;
  };
  const Case cases[] = {
      {Json::object(), BeatRange::absent()},
      {Json::array(), BeatRange::absent()},
      {Json{{"start_beats", nullptr}}, BeatRange::absent()},
      {Json{{"start_beats", 8}}, BeatRange::range(8, inf)},
      {Json{{"end_beats", 16}}, BeatRange::range(0, 16)},
      {Json{{"start_beats", 1.5}, {"end_beats", 2u}}, BeatRange::range(1.5, 2)},
      {Json{{"start_beats", "8"}}, BeatRange::invalid()},
      {Json{{"start_beats", true}}, BeatRange::invalid()},
      {Json{{"end_beats", Json::array()}}, BeatRange::invalid()},
      {Json{{"start_beats", -1}}, BeatRange::invalid()},
      {Json{{"start_beats", 4}, {"end_beats", 4}}, BeatRange::invalid()},
      {Json{{"start_beats", 5}, {"end_beats", 4}}, BeatRange::invalid()},
  };
  for (const Case& c : cases) EXPECT_EQ(beat_range(c.args), c.range) << c.args.dump();
}

// A loop is worded in bars when it fills whole bars, otherwise in beats: 6 beats in 4/4 is one and
// a half bars, hence "6-beat". A clip at beat 16 lasting 24 beats ends at beat 40, exactly where
// bar 10 ends, so bar 11 is not named. With loop 2 to 10 and the marker at 4, the first pass lasts
// 6 beats and the second 8, so 14 beats hold both passes and 12 cut the last one short.
TEST(PassWords, LoopsCountsSpansAndCaveats) {
  struct Case {
    std::int64_t numerator, denominator;
    std::uint64_t passes;
    LoopSpan loop;
    double start, length, marker;
    PassWords words;
  };
  const Case cases[] = {
      {4, 4, 3, {0, 8}, 16, 24, 0, {"2-bar", "3 times", "bars 5-10", ""}},
      {4,
       4,
       3,
       {0, 8},
       16,
       20,
       0,
       {"2-bar", "3 times", "bars 5-9", "; the last pass is cut short"}},
      {4, 4, 1, {0, 6}, 0, 6, 0, {"6-beat", "once", "bars 1-2", ""}},
      {4, 4, 1, {0, 3.5}, 0, 3.5, 0, {"3.5-beat", "once", "bar 1", ""}},
      {4,
       4,
       2,
       {2, 10},
       0,
       14,
       4,
       {"2-bar", "2 times", "bars 1-4", "; the first pass starts mid-loop"}},
      {4,
       4,
       2,
       {2, 10},
       0,
       12,
       4,
       {"2-bar", "2 times", "bars 1-3",
        "; the first pass starts mid-loop and the last pass is cut short"}},
      // A start marker at or past the loop end gives neither caveat.
      {4, 4, 5, {0, 4}, 0, 1, 4, {"1-bar", "5 times", "bar 1", ""}},
      {4, 4, 1, {0, 4}, 0, 4, 0, {"1-bar", "once", "bar 1", ""}},
      {4, 4, 1, {0, 4}, 0, 4.5, 0, {"1-bar", "once", "bars 1-2", ""}},
      {6, 8, 2, {0, 3}, 3, 6, 0, {"1-bar", "2 times", "bars 2-3", ""}},
      // Any positive bar length serves, grid or not.
      {7, 3, 1, {0, 28.0 / 3}, 0, 28.0 / 3, 0, {"1-bar", "once", "bar 1", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pass_words(c.numerator, c.denominator, c.passes, c.loop, c.start, c.length, c.marker),
              c.words)
        << c.words.span_words << c.words.caveat_words;
  }
}

// The three signatures give a zero bar, a bar with no finite length and a negative bar, none of
// which can be divided into.
TEST(PassWords, NoWordsWithoutAPositiveBar) {
  EXPECT_EQ(pass_words(0, 4, 1, {0, 4}, 0, 4, 0), std::nullopt);
  EXPECT_EQ(pass_words(4, 0, 1, {0, 4}, 0, 4, 0), std::nullopt);
  EXPECT_EQ(pass_words(-4, 4, 1, {0, 4}, 0, 4, 0), std::nullopt);
}

// The pass count is printed in full as an unsigned 64-bit number, while the length those passes
// would need is far beyond the 4 beats of the clip, hence the caveat.
TEST(PassWords, ExtremeCountsSaturateInsteadOfWrapping) {
  constexpr std::uint64_t most_passes = std::numeric_limits<std::uint64_t>::max();
  const auto words = pass_words(4, 4, most_passes, {0, 4}, 0, 4, 0);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->count_words, "18446744073709551615 times");
  EXPECT_EQ(words->caveat_words, "; the last pass is cut short");

  // The first bar is clamped to the largest count and counting from 1 keeps it.
  const auto far = pass_words(4, 4, 1, {0, 4}, 1e300, 4, 0);
  ASSERT_TRUE(far);
  // Adding 4 to 1e300 does not change a double, so the clip starts and ends at the same value and
  // the span names a single bar.
  EXPECT_EQ(far->span_words, "bar 9223372036854775807");

  // No passes counted: no pass runs past the end.
  const auto none = pass_words(4, 4, 0, {0, 4}, 0, 4, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count_words, "0 times");
  EXPECT_EQ(none->caveat_words, "");
}

// A 6/8 bar lasts 3 beats, so beat 3 opens bar 2. The end at 7.5 is 1.5 beats, or three eighths,
// into bar 3, giving 3.4.1, and 4.5 / 3 gives 1.5 bars. The stale start position must be replaced
// and the unrelated name kept.
TEST(AddBarTiming, SetsTheBarKeysOnAGrid) {
  Json clip = {{"name", "«Verse»"}, {"start_position", "stale"}};
  add_bar_timing(clip, TimeSignature{6, 8}, 3, 4.5);
  EXPECT_EQ(clip, (Json{{"name", "«Verse»"},
                        {"time_signature", {{"numerator", 6}, {"denominator", 8}}},
                        {"bar_positions_assume_current_signature", true},
                        {"start_position", "2.1.1"},
                        {"end_position", "3.4.1"},
                        {"length_bars", 1.5}}));
  // Object equality does not show the key order of the output, so the serialised text is pinned
  // separately.
  EXPECT_EQ(common::dump_compact(clip["time_signature"]), R"({"denominator":8,"numerator":6})");
}

// A start of -1 has no position and the end, -1 plus infinity, has none either. The old start
// position must be removed, as keeping it would pair a stale value with new timing.
TEST(AddBarTiming, DropsPositionsThatDoNotExist) {
  Json clip = {{"start_position", "stale"}};
  add_bar_timing(clip, TimeSignature{4, 4}, -1, inf);
  EXPECT_FALSE(clip.contains("start_position"));
  EXPECT_FALSE(clip.contains("end_position"));
  EXPECT_TRUE(clip["length_bars"].is_null());
}

// An absent signature, a denominator that does not divide 16 and a zero numerator must each leave
// the object untouched, with no partial set of keys.
TEST(AddBarTiming, NothingWithoutAGrid) {
  for (const auto& signature :
       {std::optional<TimeSignature>{}, std::optional<TimeSignature>{TimeSignature{7, 3}},
        std::optional<TimeSignature>{TimeSignature{0, 4}}}) {
    Json clip = {{"name", "x"}};
    add_bar_timing(clip, signature, 0, 4);
    EXPECT_EQ(clip, (Json{{"name", "x"}}));
  }
}

// Division must round down, not towards zero: -13 / 12 floors to -2, and subtracting 2 gives
// octave -4 with pitch class 11, B. The smallest 32-bit pitch checks that the arithmetic does not
// overflow on the way.
TEST(AbletonNoteName, MiddleCIsC3AndNegativePitchesFloor) {
  const std::pair<std::int32_t, const char*> cases[] = {{60, "C3"},   {61, "C#3"}, {0, "C-2"},
                                                        {127, "G8"},  {-1, "B-3"}, {-12, "C-3"},
                                                        {-13, "B-4"}, {69, "A3"}};
  for (const auto& [pitch, name] : cases) EXPECT_EQ(ableton_note_name(pitch), name) << pitch;
  EXPECT_EQ(ableton_note_name(std::numeric_limits<std::int32_t>::min()), "E-178956973");
}

}  // namespace
}  // namespace tools
