/*
 * Runs the arrangement read against a scripted querier that answers by address, with no connection
 * to a running program. FakeArrangementClip holds the switches for one scenario and counts the
 * identity queries, so that the second can differ from the first. The read helper drives the
 * coroutine to its end and hands back the result. The last two tests check the decoding of
 * identity replies on its own and through a query.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tools/clip_notes/arrangement_reader.hpp"
#include "tools/testing/scripted_querier.hpp"

namespace tools::clip_notes {
namespace {

using osc::query::QueryError;
using testing::reply;
using testing::run_to_end;
using testing::ScriptedQuerier;
using testing::timed_out;
using QueryResult = osc::query::QueryResult;

constexpr auto kTimeout = std::chrono::seconds(2);
constexpr const char* kIdentity = "/live/kelvara/get/arrangement/identity";

// An arrangement clip at track 1, index 0: one note at beat 2, looping 0 to 8.
struct FakeArrangementClip {
  bool is_midi = true;
  bool moves_during_read = false;  // the second identity differs
  bool identity_fails = false;
  std::optional<QueryError> notes_error;
  // Tells the first identity query from the second. The atomic makes the struct impossible to
  // copy, so tests build one in place and pass it by reference.
  std::atomic<int> identities{0};

  QueryResult answer(const std::string& address, const osc::Args& args) {
    // The device chain read of the MIDI effects gets no answer.
    if (address.rfind("/live/kelvara/get/device_chain", 0) == 0) return timed_out();
    const osc::Value track = args[0];
    const osc::Value index = args[1];
    if (address == kIdentity) {
      // Counted before the failure check, so failed identity queries are included.
      const int n = identities++;
      if (identity_fails) return timed_out();
      // The first query sees n = 0 and start 16. When the clip moves, the second sees n = 1 and
      // start 20, and the end moves along with it, so the length stays 24 and the start alone
      // betrays the change.
      const float start = moves_during_read && n > 0 ? 20.0f : 16.0f;
      return reply({track, index, std::string("Arp"), start, start + 24.0f, false, is_midi, true,
                    0.0f, 8.0f});
    }
    if (address == "/live/arrangement_clip/get/length") return reply({track, index, 8.0f});
    if (address == "/live/arrangement_clip/get/num_notes") {
      return reply({track, index, std::int32_t{1}, std::string(64, 'c'), 8.0f, true, 0.0f, 8.0f,
                    0.0f, 8.0f});
    }
    if (address == "/live/arrangement_clip/get/notes_window") {
      // Fails only the notes query, so the identity before it succeeds and the error has to travel
      // through the note read.
      if (notes_error) return common::err(*notes_error);
      return reply({track, index, args[2], std::int32_t{60}, 2.0f, 0.5f, 100.0f, false, 1.0f});
    }
    // An address the script does not know times out like a silent peer instead of failing the test
    // directly.
    return timed_out();
  }
};

// The lambda holds the clip by reference, which works because run_to_end finishes the read before
// this function returns.
ArrangementNotesRead read(FakeArrangementClip& clip) {
  auto engine = std::make_shared<ScriptedQuerier>(
      [&](const std::string& a, const osc::Args& x) { return clip.answer(a, x); });
  return run_to_end(clip_notes::read_arrangement(engine, kTimeout, 1, 0));
}

TEST(GetArrangementNotes, ReadsTheClipBetweenTwoEqualIdentities) {
  FakeArrangementClip clip;
  const auto call = read(clip);
  ASSERT_TRUE(call.ok());
  const auto& notes = call.value();
  // The wire sends Arp; the decoded name comes wrapped in guillemets.
  EXPECT_EQ(notes.identity.name, "«Arp»");
  EXPECT_EQ(notes.identity.start_beats, 16.0);
  EXPECT_EQ(notes.identity.length_beats, 24.0);
  ASSERT_EQ(notes.read.notes.size(), 1u);
  EXPECT_EQ(notes.read.loop_region, (LoopPair{0.0, 8.0}));
  EXPECT_FALSE(notes.read.reason);
  // One identity query before the notes and one after.
  EXPECT_EQ(clip.identities, 2);
}

TEST(GetArrangementNotes, EachFailureHasItsReason) {
  struct Case {
    const char* what;
    // Takes the clip by reference because it cannot be copied; each case changes a single switch
    // on a fresh one.
    std::function<void(FakeArrangementClip&)> setup;
    const char* reason;
  };
  // The cases stop at different steps: a failed identity or an audio clip ends the read at the
  // first query, busy and transport errors come from the notes query, and a move shows only at the
  // second identity.
  const Case cases[] = {
      {"no identity", [](auto& c) { c.identity_fails = true; }, "no_reply"},
      {"audio clip", [](auto& c) { c.is_midi = false; }, "not_midi_clip"},
      {"moved", [](auto& c) { c.moves_during_read = true; }, "arrangement_clip_identity_changed"},
      {"busy", [](auto& c) { c.notes_error = QueryError::busy(); }, "busy"},
      {"transport", [](auto& c) { c.notes_error = QueryError::failed("socket closed"); },
       "transport_error: socket closed"},
  };
  for (const auto& c : cases) {
    FakeArrangementClip clip;
    c.setup(clip);
    const auto call = read(clip);
    ASSERT_FALSE(call.ok()) << c.what;
    EXPECT_EQ(call.error().reason, c.reason) << c.what;
  }
}

TEST(DecodeIdentity, ReadsLoopEndsOnlyWhenLooping) {
  // Eight elements are enough when the looping flag, the last one, is false. The fifth is the end
  // and not the length: 40 - 16 gives 24 beats.
  const auto unlooped = decode_arrangement_identity(
      {std::int32_t{1}, std::int32_t{0}, std::string("A"), 16.0f, 40.0f, false, true, false});
  ASSERT_TRUE(unlooped);
  EXPECT_EQ(unlooped->name, "«A»");
  EXPECT_EQ(unlooped->length_beats, 24.0);
  EXPECT_FALSE(unlooped->loop_region);
  // The same eight elements with the flag set are refused as a whole, because the two loop ends
  // are missing.
  EXPECT_FALSE(decode_arrangement_identity(
      {std::int32_t{1}, std::int32_t{0}, std::string("A"), 16.0f, 40.0f, false, true, true}))
      << "looping needs ten elements";
  const auto looped =
      decode_arrangement_identity({std::int32_t{1}, std::int32_t{0}, std::string(""), 16.0f, 40.0f,
                                   false, true, true, 0.0f, 8.0f});
  ASSERT_TRUE(looped);
  EXPECT_FALSE(looped->name);
  EXPECT_EQ(looped->loop_region, (LoopRegion{0.0, 8.0}));
}

TEST(IdentityOf, AnswersNothingWithoutAUsableReply) {
  // The clip index selects the reply: 0 gets a full identity, 1 gets just the two echoed values
  // with nothing after them, and any other index times out. The last two must look the same to the
  // caller.
  ScriptedQuerier engine([](const std::string&, const osc::Args& args) -> QueryResult {
    if (std::get<std::int32_t>(args[1]) == 0) {
      return reply({args[0], args[1], std::string("A"), 0.0f, 4.0f, false, true, false});
    }
    if (std::get<std::int32_t>(args[1]) == 1) return reply({args[0], args[1]});
    return timed_out();
  });
  EXPECT_TRUE(run_to_end(identity_of(engine, kTimeout, 2, 0)));
  EXPECT_FALSE(run_to_end(identity_of(engine, kTimeout, 2, 1)));
  EXPECT_FALSE(run_to_end(identity_of(engine, kTimeout, 2, 2)));
}

}  // namespace
}  // namespace tools::clip_notes
