/*
 * Pins down which OSC replies the snapshot, note count and note decoders accept, and how a decoded
 * note is written as JSON. Small builders supply well-formed replies, and the tests then change an
 * element or the element count to see whether the decoder refuses. The two flag tests draw on one
 * shared table of cases, so looping and mute are held to the same rule. Failure takes two forms
 * here: the snapshot and notes decoders return nothing, while the count decoder falls back to 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tools/clip_notes/note.hpp"
#include "tools/clip_notes/snapshot.hpp"
#include "tools/reply_elements.hpp"
#include "tools/testing/flag_cases.hpp"

namespace tools::clip_notes {
namespace {

// 64 hex digits, the length and alphabet the snapshot decoder accepts; the refused cases below use
// 63 digits, or 63 and a "g".
const std::string kHash(64, 'a');
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// Puts two fixed key ints in front of the eight given values, which makes the ten elements a
// snapshot needs. The parameters follow the order of the reply, so a test can spoil one position
// and leave the rest valid.
osc::Args snapshot_reply(osc::Value count, osc::Value hash, osc::Value length, osc::Value looping,
                         osc::Value loop_start, osc::Value loop_end, osc::Value start_marker,
                         osc::Value end_marker) {
  return {std::int32_t{0}, std::int32_t{3}, count,    hash,         length,
          looping,         loop_start,      loop_end, start_marker, end_marker};
}

TEST(DecodeSessionSnapshot, AcceptsOnlyTenWellFormedElements) {
  const auto looped = decode_session_snapshot(
      snapshot_reply(std::int32_t{5}, kHash, 8.0f, std::int32_t{1}, 1.0f, 5.0f, 0.0f, 8.0f));
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->loop_region, (LoopPair{1.0, 5.0}));
  EXPECT_EQ(looped->length, 8.0);

  // The loop ends are text and Nil here, which would be refused if they were read. The int 0 and
  // the boolean false both count as not looping, and this case uses the boolean.
  const auto unlooped = decode_session_snapshot(snapshot_reply(
      std::int32_t{5}, kHash, -0.0, false, std::string("x"), osc::Nil{}, 0.0f, 0.0f));
  ASSERT_TRUE(unlooped) << "-0 length passes; loop ends are not read when not looping";
  EXPECT_FALSE(unlooped->loop_region);

  struct Case {
    const char* what;
    osc::Args reply;
  };
  // Each reply has one thing wrong, so a failure points at the rule named in `what`. Equal loop
  // ends are refused, as a loop must have a length above zero, and this is checked with looping
  // set to true because the ends are skipped otherwise.
  const Case refused[] = {
      {"short hash", snapshot_reply(1, std::string(63, 'a'), 8.0f, false, 0.0f, 0.0f, 0.0f, 8.0f)},
      {"non-hex hash",
       snapshot_reply(1, std::string(63, 'a') + "g", 8.0f, false, 0.0f, 0.0f, 0.0f, 8.0f)},
      {"negative length", snapshot_reply(1, kHash, -1.0f, false, 0.0f, 0.0f, 0.0f, 8.0f)},
      {"infinite length", snapshot_reply(1, kHash, kInff, false, 0.0f, 0.0f, 0.0f, 8.0f)},
      {"loop end at start", snapshot_reply(1, kHash, 8.0f, true, 2.0f, 2.0f, 0.0f, 8.0f)},
      {"infinite loop end", snapshot_reply(1, kHash, 8.0f, true, 0.0f, kInff, 0.0f, 8.0f)},
      {"looping as text", snapshot_reply(1, kHash, 8.0f, std::string("y"), 0.0f, 4.0f, 0.0f, 8.0f)},
      {"end marker before start", snapshot_reply(1, kHash, 8.0f, false, 0.0f, 0.0f, 4.0f, 2.0f)},
      {"NaN start marker", snapshot_reply(1, kHash, 8.0f, false, 0.0f, 0.0f, kNaNf, 2.0f)},
  };
  for (const auto& c : refused) EXPECT_FALSE(decode_session_snapshot(c.reply)) << c.what;

  // Starts from a valid reply of ten, so only the size can cause the refusal: one push makes
  // eleven, and the resize then drops the last two to leave nine.
  auto eleven = snapshot_reply(1, kHash, 8.0f, false, 0.0f, 0.0f, 0.0f, 8.0f);
  eleven.push_back(std::int32_t{0});
  EXPECT_FALSE(decode_session_snapshot(eleven));
  eleven.resize(9);
  EXPECT_FALSE(decode_session_snapshot(eleven));
}

// The looping flag is a boolean, or an int where any value but 0 means true;
// any other type leaves the snapshot unusable.
TEST(DecodeSessionSnapshot, LoopingFlagIsABooleanOrAnyInt) {
  const auto cases = testing::boolean_or_any_int_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto snapshot = decode_session_snapshot(
        snapshot_reply(std::int32_t{5}, kHash, 8.0f, cases[i].value, 1.0f, 5.0f, 0.0f, 8.0f));
    // An empty `read` in the table means the type must be refused. The assertion comes first
    // because the dereference of `read` below is valid only when both sides hold a value.
    ASSERT_EQ(snapshot.has_value(), cases[i].read.has_value()) << "case " << i;
    if (snapshot) {
      // Loop ends 1 and 5 are valid in every case, so the presence of a region depends on the flag
      // alone.
      EXPECT_EQ(snapshot->loop_region.has_value(), *cases[i].read) << "case " << i;
    }
  }
}

TEST(DecodeNoteCount, ClampsTruncatesAndIgnoresOtherTypes) {
  const auto count_of = [](osc::Value v) {
    return decode_note_count({std::int32_t{0}, std::int32_t{0}, v});
  };
  // The count is held between 0 and 4768, so 10000 and 3e10f both end at the top and -5 at the
  // bottom.
  EXPECT_EQ(count_of(std::int32_t{10000}), 4768u);
  EXPECT_EQ(count_of(std::int32_t{-5}), 0u);
  EXPECT_EQ(count_of(12.9f), 12u);
  EXPECT_EQ(count_of(3e10f), 4768u);
  EXPECT_EQ(count_of(kNaNf), 0u);
  EXPECT_EQ(count_of(std::string("empty_slot")), 0u);
  EXPECT_EQ(count_of(12.0), 0u) << "a double is not the int or float the count is";
  // One element leaves no third position to read, and the result is again 0 and not a failure.
  EXPECT_EQ(decode_note_count({std::int32_t{0}}), 0u);
}

// One group of six in wire order, with duration 0.5 and velocity 100 fixed. The parameters are not
// in that order: mute comes last so that it can default to false.
osc::Args note_group(osc::Value pitch, osc::Value start, osc::Value probability,
                     osc::Value mute = false) {
  return {pitch, start, 0.5f, 100.0f, mute, probability};
}

TEST(DecodeNotes, ReadsGroupsOfSixAndRefusesAnyMalformedOne) {
  osc::Args elements = note_group(std::int32_t{60}, 0.25f, 1.0f);
  // The second group takes the other accepted forms: a float pitch, 61.7 cut to 61, and an int for
  // mute.
  const osc::Args second = note_group(61.7f, 1.0f, 0.5f, std::int32_t{1});
  elements.insert(elements.end(), second.begin(), second.end());
  const auto notes = decode_notes(elements);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ((*notes)[0].note, "C3");
  EXPECT_EQ((*notes)[0].start, 0.25);
  EXPECT_EQ((*notes)[1].pitch, 61);
  EXPECT_TRUE((*notes)[1].mute);
  EXPECT_EQ((*notes)[1].probability, 0.5);

  EXPECT_FALSE(decode_notes(note_group(std::int32_t{60}, 0.0f, 1.2f)));
  EXPECT_FALSE(decode_notes(note_group(std::int32_t{60}, 0.0f, -0.1f)));
  EXPECT_FALSE(decode_notes(note_group(std::int32_t{60}, 0.0f, kNaNf)));
  EXPECT_FALSE(decode_notes(note_group(std::string("C3"), 0.0f, 1.0f)));
  // The fourth argument is mute, and a float is refused there even though 0.0 would be a plausible
  // false.
  EXPECT_FALSE(decode_notes(note_group(std::int32_t{60}, 0.0f, 1.0f, 0.0f)));
  // Seven elements are one whole group and a stray one; the valid first group does not save the
  // reply.
  osc::Args seven = note_group(std::int32_t{60}, 0.0f, 1.0f);
  seven.push_back(std::int32_t{1});
  EXPECT_FALSE(decode_notes(seven));
  // An empty window is a success with no notes, which callers can tell apart from a malformed one.
  EXPECT_TRUE(decode_notes(osc::Args{}) && decode_notes(osc::Args{})->empty());
}

// A note's mute is a boolean, or an int where any value but 0 means true; any
// other type refuses the whole window.
TEST(DecodeNotes, MuteIsABooleanOrAnyInt) {
  const auto cases = testing::boolean_or_any_int_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto notes = decode_notes(note_group(std::int32_t{60}, 0.0f, 1.0f, cases[i].value));
    ASSERT_EQ(notes.has_value(), cases[i].read.has_value()) << "case " << i;
    if (notes) {
      EXPECT_EQ(notes->at(0).mute, *cases[i].read) << "case " << i;
    }
  }
}

TEST(NoteJson, WritesProbabilityOnlyBelowOneAndNonFiniteAsNull) {
  Note note{60, "C3", 1.0, 0.5, 100.0, false, 1.0};
  EXPECT_FALSE(note_json(note).contains("probability"));
  note.probability = 0.5;
  note.start = std::numeric_limits<double>::infinity();
  const auto json = note_json(note);
  EXPECT_EQ(json["probability"], 0.5);
  EXPECT_TRUE(json["start"].is_null());
  // The dump has its keys in alphabetical order, not in the order note_json sets them, so the
  // expected text follows the alphabet.
  EXPECT_EQ(
      json.dump(),
      R"({"duration":0.5,"mute":false,"note":"C3","pitch":60,"probability":0.5,"start":null,"velocity":100.0})");
}

}  // namespace
}  // namespace tools::clip_notes
