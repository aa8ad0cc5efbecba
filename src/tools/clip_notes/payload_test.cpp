/*
 * Checks the JSON built from notes, from the smallest piece up: the name of a duration, the note
 * list, the loop region and at last the whole paged value. The paging tests share a synthetic read
 * whose note starts grow by a fixed step, so a note's start reveals its index. Expected positions
 * are bar, beat and sixteenth, each counted from 1. Several cases check that a value which cannot
 * be known is left out or null and not filled with a guess.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tools/clip_notes/notes_payload.hpp"
#include "tools/clip_notes/payload.hpp"

namespace tools::clip_notes {
namespace {

// Probability 1.0 and a quarter-beat length keep the notes plain, so each test states only what it
// is about.
Note note_at(double start, double duration = 0.25, std::int32_t pitch = 60) {
  return Note{pitch, ableton_note_name(pitch), start, duration, 100.0, false, 1.0};
}

TEST(DurationNotation, NamesTheEightNoteValuesWithinATenThousandthOfABeat) {
  // The last two entries sit just inside the tolerance: 0.99991 is 0.00009 from a quarter note.
  // Their counterparts just outside it, 1.0002 and 0.9998, are in the list below.
  const std::pair<double, const char*> named[] = {{0.25, "1/16 note"},       {0.5, "1/8 note"},
                                                  {0.75, "dotted 1/8 note"}, {1.0, "1/4 note"},
                                                  {1.5, "dotted 1/4 note"},  {2.0, "1/2 note"},
                                                  {3.0, "dotted 1/2 note"},  {4.0, "whole note"},
                                                  {1.00005, "1/4 note"},     {0.99991, "1/4 note"}};
  for (const auto& [beats, text] : named) EXPECT_EQ(duration_notation(beats), text) << beats;
  // 1.25 and 8.0 are exact multiples of a sixteenth, 5 and 32, but have no name in the table; 0.1
  // is not near any multiple.
  for (double beats :
       {1.0002, 0.9998, 1.25, 8.0, 0.0, -1.0, 0.1, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(duration_notation(beats)) << beats;
  }
}

TEST(NotesPayload, PlacesNotesOnTheBarGridWhenThereIsOne) {
  // In 4/4 the second bar starts at beat 4, so 5.25 lies 1.25 beats into it: one full beat, then
  // one sixteenth, giving 2.2.2. Its length of 1.25 beats has no note value.
  const std::vector<Note> notes{note_at(0.0, 1.0), note_at(5.25, 1.25)};
  const auto in_four = notes_payload(notes, TimeSignature{4, 4});
  ASSERT_EQ(in_four.size(), 2u);
  EXPECT_EQ(in_four[0]["clip_position"], "1.1.1");
  EXPECT_EQ(in_four[0]["duration_notation"], "1/4 note");
  EXPECT_EQ(in_four[1]["clip_position"], "2.2.2");
  EXPECT_FALSE(in_four[1].contains("duration_notation"));
  EXPECT_EQ(in_four[0]["note"], "C3");

  // A 6/8 bar lasts 3 quarter-note beats and counts in eighths. 5.25 lies 2.25 into the second
  // bar, which is four eighths and one sixteenth, giving 2.5.2.
  EXPECT_EQ(notes_payload(notes, TimeSignature{6, 8})[1]["clip_position"], "2.5.2");
  // A signature of 7/12 gives no grid, just like a missing one. The note value does not depend on
  // the grid and stays.
  for (const auto& no_grid :
       {std::optional<TimeSignature>{TimeSignature{7, 12}}, std::optional<TimeSignature>{}}) {
    const auto payload = notes_payload(notes, no_grid);
    EXPECT_FALSE(payload[0].contains("clip_position"));
    EXPECT_EQ(payload[0]["duration_notation"], "1/4 note");
  }
  EXPECT_EQ(notes_payload({}, TimeSignature{4, 4}), common::Json::array());
}

TEST(LoopRegionPayload, WritesPositionsOnAGridAndNullForNonFinite) {
  EXPECT_EQ(
      loop_region_payload(TimeSignature{4, 4}, 4.0, 8.0).dump(),
      R"({"end_beats":8.0,"end_position":"3.1.1","start_beats":4.0,"start_position":"2.1.1"})");
  // Without a signature the position keys are absent, while the infinite end keeps its key and
  // becomes null.
  EXPECT_EQ(loop_region_payload(std::nullopt, 0.0, std::numeric_limits<double>::infinity()).dump(),
            R"({"end_beats":null,"start_beats":0.0})");
}

// Note i starts at 0.25 * i, and 2500 such steps fill the 625 beats of the clip. With the loop
// state known and no region set, the clip reads as not looping.
ClipNotes read_of(std::size_t count) {
  ClipNotes read;
  for (std::size_t i = 0; i < count; ++i) read.notes.push_back(note_at(0.25 * double(i)));
  read.length = 625.0;
  read.source_start = 0.0;
  read.note_range = LoopPair{0.0, 625.0};
  read.loop_state_known = true;
  return read;
}

TEST(ClipNotesValue, Pages2500NotesAs1024And1024And452) {
  const ClipNotes read = read_of(2500);
  struct Page {
    std::uint32_t offset;
    std::size_t count;
    common::Json next;
    bool trimmed;
  };
  // The third page holds the remaining 2500 - 2048 = 452 notes and is not trimmed, so it has no
  // successor. Offset 3000 lies past the end and gives an empty page, not an error.
  const Page pages[] = {{0, 1024, 1024, true},
                        {1024, 1024, 2048, true},
                        {2048, 452, nullptr, false},
                        {3000, 0, nullptr, false}};
  for (const auto& page : pages) {
    const auto out = clip_notes_value(read, page.offset, TimeSignature{4, 4});
    EXPECT_EQ(out.value["count"], page.count) << page.offset;
    EXPECT_EQ(out.value["notes"].size(), page.count) << page.offset;
    EXPECT_EQ(out.value["next_note_offset"], page.next) << page.offset;
    EXPECT_EQ(out.value["note_offset"], page.offset);
    EXPECT_EQ(out.trim_reason.has_value(), page.trimmed) << page.offset;
    if (page.count > 0) {
      EXPECT_EQ(out.value["notes"][0]["start"], 0.25 * page.offset) << "starts at the offset";
    }
  }
  // The omitted number counts what follows this page: 2500 - 1024 = 1476.
  EXPECT_EQ(clip_notes_value(read, 0, std::nullopt).trim_reason,
            "model_output_limited_to_1024_notes: omitted 1476 later notes");
}

TEST(ClipNotesValue, APartialReadPromisesNoNextPage) {
  ClipNotes read = read_of(2500);
  // The same 2500 notes would offer offset 1024 next if no reason were set; the page is still cut
  // to 1024.
  read.reason = "too_large";
  const auto out = clip_notes_value(read, 0, std::nullopt);
  EXPECT_EQ(out.value["count"], 1024);
  EXPECT_TRUE(out.value["next_note_offset"].is_null());
}

TEST(ClipNotesValue, DescribesTheClipAndItsLoop) {
  ClipNotes looped = read_of(1);
  looped.loop_region = LoopPair{4.0, 8.0};
  looped.note_range = LoopPair{0.0, 8.0};
  const auto value = clip_notes_value(looped, 0, TimeSignature{4, 4}).value;
  EXPECT_EQ(value["looping"], true);
  EXPECT_EQ(value["loop_region"]["start_position"], "2.1.1");
  EXPECT_EQ(value["note_range"]["end_beats"], 8.0);
  EXPECT_EQ(value["source_start_beats"], 0.0);
  EXPECT_EQ(value["source_length_beats"], 625.0);
  EXPECT_EQ(value["time_signature"], (common::Json{{"denominator", 4}, {"numerator", 4}}));
  EXPECT_EQ(value["bar_positions_assume_current_signature"], true);

  // A default read with only a reason set: what was never learned must come out as null, and
  // looping must not come out as false.
  ClipNotes unknown;
  unknown.reason = "empty_slot";
  const auto bare = clip_notes_value(unknown, 0, TimeSignature{7, 3}).value;
  EXPECT_TRUE(bare["looping"].is_null());
  EXPECT_TRUE(bare["loop_region"].is_null());
  EXPECT_TRUE(bare["note_range"].is_null());
  EXPECT_TRUE(bare["source_start_beats"].is_null());
  EXPECT_EQ(bare["loop_state_known"], false);
  EXPECT_EQ(bare["time_signature"]["denominator"], 3) << "known, though it gives no grid";
}

}  // namespace
}  // namespace tools::clip_notes
