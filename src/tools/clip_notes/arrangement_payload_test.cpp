/*
 * Checks the payload built from clips made in memory, with no querier involved. Most tests start
 * from looped_clip, which occupies song beats 16 to 40 with a loop of 0 to 8, and change one
 * thing: the start marker, the range, the signature or the notes. Expected positions are written
 * out for 4/4, where beat 16 is 5.1.1. They cover both views, the reasons for falling back, paging
 * and the muted list.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tools/clip_notes/arrangement_payload.hpp"

namespace tools::clip_notes {
namespace {

using common::Json;

const BeatRange kNoRange = BeatRange::absent();
// Stands for the open end of a range.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Notes last half a beat, which the payload names "1/8 note" in 4/4.
Note note_at(double start, std::int32_t pitch = 60, bool mute = false) {
  return Note{pitch, ableton_note_name(pitch), start, 0.5, 100.0, mute, 1.0};
}

// The clip of the worked example: at beat 16 for 24 beats, loop 0 to 8.
ArrangementClipNotes looped_clip(double start_marker, std::vector<Note> notes) {
  ArrangementClipNotes clip;
  clip.identity.name = "«Arp»";
  clip.identity.start_beats = 16;
  clip.identity.length_beats = 24;
  clip.identity.is_midi = true;
  // The loop is set here and again in clip.read because the payload uses both: this one for
  // "loop_region", the other for the passes. A test that changes one should keep the other in
  // step.
  clip.identity.loop_region = LoopRegion{0, 8};
  clip.read.notes = std::move(notes);
  clip.read.source_start = start_marker;
  clip.read.loop_region = LoopPair{0, 8};
  clip.read.note_range = LoopPair{0, 8};
  clip.read.length = 8;
  clip.read.loop_state_known = true;
  return clip;
}

TEST(ArrangementNotesPayload, PlaysTheWorkedLoopExample) {
  const auto out =
      arrangement_notes_payload(looped_clip(0, {note_at(2)}), TimeSignature{4, 4}, 0, kNoRange);
  const Json& value = out.value;
  EXPECT_FALSE(out.reason);
  // 24 beats of clip over a loop of 8 make 3 passes, starting at beats 16, 24 and 32.
  EXPECT_EQ(value["loop_passes"], 3);
  EXPECT_EQ(value["loop_pass_starts"], (Json{"5.1.1", "7.1.1", "9.1.1"}));
  EXPECT_EQ(value["loop"], "a 2-bar loop of 1 note played 3 times, bars 5-10");
  EXPECT_EQ(value["view"], "played");
  EXPECT_EQ(value["count"], 3);
  ASSERT_EQ(value["notes"].size(), 3u);
  // The note at clip beat 2 sounds at song beats 18, 26 and 34, the third beat of bars 5, 7 and 9.
  // Its clip_position stays 1.3.1 throughout.
  const char* positions[] = {"5.3.1", "7.3.1", "9.3.1"};
  for (int i = 0; i < 3; ++i) {
    const Json& sounding = value["notes"][i];
    EXPECT_EQ(sounding["pass"], i + 1);
    EXPECT_EQ(sounding["timeline_position"], positions[i]);
    EXPECT_EQ(sounding["clip_position"], "1.3.1");
    EXPECT_EQ(sounding["duration_notation"], "1/8 note");
    EXPECT_FALSE(sounding.contains("start"));
    EXPECT_FALSE(sounding.contains("mute"));
  }
  EXPECT_EQ(value["source_notes"], 1);
  EXPECT_EQ(value["repeats_every_beats"], 8.0);
  EXPECT_EQ(value["repeats_every_bars"], 2.0);
  EXPECT_EQ(value["start_position"], "5.1.1");
  // The clip ends at beat 40, the first beat of bar 11, so this position is exclusive while the
  // sentence above names bar 10 as the last one played.
  EXPECT_EQ(value["end_position"], "11.1.1");
  EXPECT_EQ(value["length_bars"], 6.0);
  EXPECT_EQ(value["name"], "«Arp»");
  EXPECT_EQ(value["loop_region"]["end_position"], "3.1.1");
  EXPECT_FALSE(value.contains("muted_notes"));
  EXPECT_FALSE(value.contains("range"));
}

// Starting at 4, the first pass plays clip beats 4 to 8 during song beats 16 to 20. Full passes
// follow from 20 and 28, and the one from 36 is cut at 40.
TEST(ArrangementNotesPayload, AStartMarkerInsideTheLoopStartsMidLoop) {
  const auto out = arrangement_notes_payload(looped_clip(4, {note_at(2), note_at(6, 62)}),
                                             TimeSignature{4, 4}, 0, kNoRange);
  const Json& value = out.value;
  EXPECT_EQ(value["loop_pass_starts"], (Json{"5.1.1", "6.1.1", "8.1.1", "10.1.1"}));
  EXPECT_NE(value["loop"].get<std::string>().find("the first pass starts mid-loop"),
            std::string::npos);
  // Soundings come in song order, not source order: the note at clip beat 6 is second in the
  // source but sounds first, at 18, while the one at 2 waits for the second pass and sounds at 22.
  const Json& first = value["notes"][0];
  EXPECT_EQ(first["pitch"], 62);
  EXPECT_EQ(first["timeline_position"], "5.3.1");
  EXPECT_EQ(first["pass"], 1);
  const Json& second = value["notes"][1];
  EXPECT_EQ(second["pitch"], 60);
  EXPECT_EQ(second["timeline_position"], "6.3.1");
  EXPECT_EQ(second["pass"], 2);
}

// Range ends are song beats. Of the soundings at 18, 26 and 34 only 26 lies between 24 and 32.
TEST(ArrangementNotesPayload, ABeatRangeKeepsOnlyItsSoundings) {
  const auto out = arrangement_notes_payload(looped_clip(0, {note_at(2)}), TimeSignature{4, 4}, 0,
                                             BeatRange::range(24, 32));
  EXPECT_EQ(out.value["count"], 1);
  EXPECT_EQ(out.value["notes"][0]["timeline_position"], "7.3.1");
  EXPECT_EQ(out.value["range"], (Json{{"start_beats", 24.0}, {"end_beats", 32.0}}));
  // Infinity has no JSON number, so the open end is expected as null.
  const auto open = arrangement_notes_payload(looped_clip(0, {note_at(2)}), TimeSignature{4, 4}, 0,
                                              BeatRange::range(24, kInf));
  EXPECT_EQ(open.value["range"], (Json{{"start_beats", 24.0}, {"end_beats", nullptr}}));
}

TEST(ArrangementNotesPayload, FallsBackToTheSourceViewWithItsReason) {
  std::vector<Note> many;
  // The last of the 100 starts is 7.92, still inside the loop, so three passes give 300 soundings,
  // above the limit of 256.
  for (int i = 0; i < 100; ++i) many.push_back(note_at(i * 0.08));
  struct Case {
    const char* what;
    ArrangementClipNotes clip;
    std::optional<TimeSignature> signature;
    // Dereferenced in the loop below without a test, so a new case has to supply a reason.
    std::optional<std::string> view_reason;
  };
  ArrangementClipNotes muted = looped_clip(0, {note_at(2)});
  muted.identity.muted = true;
  ArrangementClipNotes no_marker = looped_clip(0, {note_at(2)});
  no_marker.read.source_start.reset();
  const Case cases[] = {
      {"300 soundings", looped_clip(0, many), TimeSignature{4, 4},
       "more than 256 notes sound here; supply start_beats and end_beats to list a section as "
       "it plays"},
      {"no bar grid", looped_clip(0, {note_at(2)}), TimeSignature{7, 3},
       "the time signature or the clip's start marker is unknown, so the notes cannot be placed "
       "in the song"},
      {"no signature", looped_clip(0, {note_at(2)}), std::nullopt,
       "the time signature or the clip's start marker is unknown, so the notes cannot be placed "
       "in the song"},
      {"no start marker", no_marker, TimeSignature{4, 4},
       "the time signature or the clip's start marker is unknown, so the notes cannot be placed "
       "in the song"},
      {"muted clip", muted, TimeSignature{4, 4}, "the clip is muted, so none of its notes sound"},
  };
  for (const auto& c : cases) {
    const auto out = arrangement_notes_payload(c.clip, c.signature, 0, kNoRange);
    EXPECT_EQ(out.value["view"], "source") << c.what;
    EXPECT_EQ(out.value["view_reason"], *c.view_reason) << c.what;
    EXPECT_EQ(out.value["note_offset"], 0) << c.what;
    // Counts source notes, so the first case expects 100 here and not its 300 soundings.
    EXPECT_EQ(out.value["count"], c.clip.read.notes.size()) << c.what;
  }

  // 7/3 has a bar length but no bar grid: the sentence can be formed, yet nothing that needs a
  // position can.
  const auto seven_three =
      arrangement_notes_payload(looped_clip(0, {note_at(2)}), TimeSignature{7, 3}, 0, kNoRange);
  EXPECT_TRUE(seven_three.value.contains("loop")) << "its bar length is positive";
  EXPECT_FALSE(seven_three.value.contains("loop_pass_starts"));
  EXPECT_FALSE(seven_three.value["notes"][0].contains("timeline_position"));

  // Copies the note out of the temporary payload; a reference would dangle after this statement.
  const auto placed =
      arrangement_notes_payload(muted, TimeSignature{4, 4}, 0, kNoRange).value["notes"][0];
  EXPECT_EQ(placed["timeline_position"], "5.3.1") << "source notes carry their first sounding";
}

TEST(ArrangementNotesPayload, PagesTheSourceViewBy1024) {
  const auto clip_with = [](int count, std::optional<std::string> reason = std::nullopt) {
    std::vector<Note> notes;
    // Steps of 0.001 make a start reveal its index, so the start of 1.024 checked below proves
    // that the second page begins with note 1024.
    for (int i = 0; i < count; ++i) notes.push_back(note_at(i * 0.001));
    ArrangementClipNotes clip = looped_clip(0, std::move(notes));
    clip.read.reason = std::move(reason);
    return clip;
  };
  // 1500 - 1024 leaves 476 notes, less than a page: no next offset and no cut to report. The view
  // was chosen by the offset, so it has no reason either.
  const auto short_read =
      arrangement_notes_payload(clip_with(1500), TimeSignature{4, 4}, 1024, kNoRange);
  EXPECT_EQ(short_read.value["count"], 476);
  EXPECT_TRUE(short_read.value["next_note_offset"].is_null());
  EXPECT_FALSE(short_read.value.contains("view_reason"));
  EXPECT_FALSE(short_read.reason);

  // 3000 - 1024 leaves 1976: a page of 1024 is listed, the reason counts the other 952, and the
  // next page starts at 2048.
  const auto long_read =
      arrangement_notes_payload(clip_with(3000), TimeSignature{4, 4}, 1024, kNoRange);
  EXPECT_EQ(long_read.value["count"], 1024);
  EXPECT_EQ(long_read.value["next_note_offset"], 2048);
  EXPECT_EQ(long_read.value["notes"][0]["start"], 1.024);
  EXPECT_EQ(long_read.reason, "model_output_limited_to_1024_notes: omitted 952 later notes");

  // A read that has a reason counts as partial even at offset 0, so neither a total nor a next
  // page is given although 3000 notes are present.
  const auto partial =
      arrangement_notes_payload(clip_with(3000, "too_large"), TimeSignature{4, 4}, 0, kNoRange);
  EXPECT_EQ(partial.value["view"], "source");
  EXPECT_FALSE(partial.value.contains("source_notes"));
  EXPECT_TRUE(partial.value["next_note_offset"].is_null());
}

TEST(ArrangementNotesPayload, ListsMutedNotesBesideThePlayedOnes) {
  std::vector<Note> notes{note_at(1), note_at(3, 61, true)};
  // Together with the muted note at 3 this makes 1101 muted notes, 77 more than the list holds. At
  // clip beat 7.9 they would sound at 23.9, outside the range of 16 to 20, and are listed all the
  // same.
  for (int i = 0; i < 1100; ++i) notes.push_back(note_at(7.9, 40, true));
  const auto out = arrangement_notes_payload(looped_clip(0, notes), TimeSignature{4, 4}, 0,
                                             BeatRange::range(16, 20));
  EXPECT_EQ(out.value["view"], "played");
  // The one audible note, at clip beat 1, sounds at 17. The muted note at 3 would fall at 19,
  // inside the range, but is not counted as a sounding.
  EXPECT_EQ(out.value["count"], 1);
  ASSERT_EQ(out.value["muted_notes"].size(), 1024u);
  EXPECT_EQ(out.value["muted_notes"][0],
            (Json{{"note", "C#3"}, {"pitch", 61}, {"clip_position", "1.4.1"}}));
  EXPECT_EQ(out.reason, "model_output_limited_to_1024_notes: omitted 77 later notes");
}

TEST(AddLoopPasses, LeavesOutStartsWithoutAPosition) {
  const double starts[] = {0, -4, 8};
  EXPECT_EQ(add_loop_passes(starts, *bar_grid(4, 4)), (std::vector<std::string>{"1.1.1", "3.1.1"}));
}

}  // namespace
}  // namespace tools::clip_notes
