/*
 * Runs the clip reader against a scripted clip and checks both what it returns and which queries
 * it sent. Each test sets the switches of a FakeClip, read_clip runs one whole read with
 * FakeClip::answer replying to every query, and the recorded calls show how windows were planned,
 * split and limited. Partial failures are expected as a reason on a successful read, while a
 * missing length or a broken query fails it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/clip_notes/reader.hpp"
#include "tools/clip_notes/window_id.hpp"
#include "tools/testing/scripted_querier.hpp"

namespace tools::clip_notes {
namespace {

using osc::query::QueryError;
using testing::reply;
using testing::run_to_end;
using testing::ScriptedQuerier;
using testing::timed_out;
using QueryResult = osc::query::QueryResult;

// Snapshots get a quarter of this, hence the 500 ms expected below.
constexpr auto kTimeout = std::chrono::seconds(2);
constexpr const char* kNotes = "/live/clip/get/notes_window";
constexpr const char* kCount = "/live/clip/get/num_notes";
constexpr const char* kLength = "/live/clip/get/length";

struct WrittenNote {
  std::int32_t pitch;
  float start;
};

// A session clip at track 1, slot 2 as the connector would answer for it.
struct FakeClip {
  std::vector<WrittenNote> notes;
  float length = 4.0f;
  // Steers the window plan, which depends on the reported count, without writing thousands of
  // notes.
  std::optional<std::int32_t> reported_count;  // else the number of notes
  std::optional<std::string> word;             // "empty_slot" / "not_midi_clip"
  bool snapshot_fails = false;
  bool length_fails = false;
  bool hash_changes = false;  // between the first and second snapshot
  std::function<bool(float start, float length)> window_times_out = [](float, float) {
    return false;
  };
  // Asked before window_times_out. An empty result leaves the window to the normal path; a throw
  // plays a querier that faults.
  std::function<std::optional<QueryResult>(float start, float length, const osc::Args&)>
      window_override = [](float, float, const osc::Args&) { return std::nullopt; };

  // Tells the second snapshot from the first for hash_changes. It is never reset, so each read
  // needs a fresh FakeClip.
  std::atomic<int> snapshots{0};

  // Any address but the length and count ones is taken as a window query, laid out as read_windows
  // sends it: id at 2, start at 5, length at 6.
  QueryResult answer(const std::string& address, const osc::Args& args) {
    const osc::Value k0 = args[0];
    const osc::Value k1 = args[1];
    if (address == kLength) {
      if (length_fails) return timed_out();
      return reply({k0, k1, length});
    }
    if (address == kCount) {
      const int n = snapshots++;
      if (word) return reply({k0, k1, *word});
      if (snapshot_fails) return timed_out();
      const std::string hash(64, hash_changes && n > 0 ? 'b' : 'a');
      return reply({k0, k1, reported_count.value_or(static_cast<std::int32_t>(notes.size())), hash,
                    length, false, 0.0f, 0.0f, 0.0f, length});
    }
    const float start = std::get<float>(args[5]);
    const float span = std::get<float>(args[6]);
    if (auto overridden = window_override(start, span, args)) return *overridden;
    if (window_times_out(start, span)) return timed_out();
    // The id must come back unchanged, or notes_in_window rejects the whole reply.
    osc::Args out{k0, k1, args[2]};
    for (const auto& note : notes) {
      // Report the window's closed interval: the reader must drop the end.
      if (note.start >= start && note.start <= start + span) {
        const osc::Args group{note.pitch, note.start, 0.25f, 100.0f, false, 1.0f};
        out.insert(out.end(), group.begin(), group.end());
      }
    }
    return reply(std::move(out));
  }
};

struct Run {
  NotesRead read;
  std::vector<ScriptedQuerier::Call> calls;
};

// The querier's callback refers to `clip`, which must therefore live until the read has ended.
Run read_clip(FakeClip& clip) {
  auto engine = std::make_shared<ScriptedQuerier>(
      [&](const std::string& a, const osc::Args& x) { return clip.answer(a, x); });
  // The namespace is needed: the new variable `read` already hides the function of that name
  // inside its own initializer.
  auto read = run_to_end(clip_notes::read(engine, kTimeout, kSessionClip, 1, 2));
  return Run{std::move(read), engine->calls()};
}

std::vector<float> window_lengths(const std::vector<ScriptedQuerier::Call>& calls) {
  std::vector<float> lengths;
  for (const auto& call : calls) {
    if (call.address == kNotes) lengths.push_back(std::get<float>(call.args[6]));
  }
  return lengths;
}

TEST(GetNotesAt, ReadsSortsAndChecksTheSnapshotTwice) {
  FakeClip clip;
  // Out of order and with two notes sharing a start, so that both the start and the pitch rule of
  // the sort show.
  clip.notes = {{67, 1.0f}, {72, 0.5f}, {64, 1.0f}};
  const auto run = read_clip(clip);
  ASSERT_TRUE(run.read.ok());
  const ClipNotes& read = run.read.value();
  EXPECT_FALSE(read.reason);
  ASSERT_EQ(read.notes.size(), 3u);
  EXPECT_EQ(read.notes[0].pitch, 72);
  EXPECT_EQ(read.notes[1].pitch, 64);
  EXPECT_EQ(read.notes[2].pitch, 67);
  EXPECT_TRUE(read.loop_state_known);
  EXPECT_EQ(read.source_start, 0.0);
  EXPECT_EQ(read.note_range, (LoopPair{0.0, 4.0}));
  EXPECT_EQ(read.length, 4.0);

  int snapshots = 0;
  for (const auto& call : run.calls) {
    if (call.address == kCount) {
      ++snapshots;
      EXPECT_EQ(call.timeout, std::chrono::milliseconds(500));
    } else {
      EXPECT_EQ(call.timeout, kTimeout);
    }
    EXPECT_EQ(std::get<std::int32_t>(call.args[0]), 1);
    EXPECT_EQ(std::get<std::int32_t>(call.args[1]), 2);
  }
  EXPECT_EQ(snapshots, 2);
  const auto windows = [&] {
    std::vector<osc::Args> found;
    for (const auto& call : run.calls)
      if (call.address == kNotes) found.push_back(call.args);
    return found;
  }();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(std::get<std::int32_t>(windows[0][3]), 0);
  EXPECT_EQ(std::get<std::int32_t>(windows[0][4]), 128);
  EXPECT_EQ(std::get<float>(windows[0][5]), 0.0f);
  EXPECT_EQ(std::get<float>(windows[0][6]), 4.0f);
}

TEST(GetNotesAt, ATimedOutWindowSplitsDownToAQuarterBeatThenIsTooLarge) {
  FakeClip clip;
  clip.length = 1.0f;
  clip.notes = {{60, 0.0f}};
  clip.window_times_out = [](float, float) { return true; };
  const auto run = read_clip(clip);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(run.read.value().reason, "too_large");
  EXPECT_TRUE(run.read.value().notes.empty());
  // One beat, then two halves, then four quarters. At 0.25 a window is no longer above
  // kSmallestSplitWindow, so nothing is queued again.
  EXPECT_EQ(window_lengths(run.calls),
            (std::vector<float>{1.0f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f}));
}

TEST(GetNotesAt, SplitHalvesThatAnswerKeepTheirNotes) {
  FakeClip clip;
  clip.length = 2.0f;
  clip.notes = {{60, 0.0f}, {62, 1.5f}};
  // Only the 2-beat window times out. Its halves [0, 1) and [1, 2) bring one note each, and a
  // time-out made good this way leaves no reason.
  clip.window_times_out = [](float, float length) { return length > 1.0f; };
  const auto run = read_clip(clip);
  ASSERT_TRUE(run.read.ok());
  EXPECT_FALSE(run.read.value().reason);
  EXPECT_EQ(run.read.value().notes.size(), 2u);
}

TEST(GetNotesAt, NeverReadsMoreThan32Windows) {
  // 4,768 notes plan 16 windows of 1 beat; 10 time out and split into 20 halves,
  // of which only 16 may still be read.
  FakeClip clip;
  clip.length = 16.0f;
  clip.reported_count = 4768;
  // The note at 15.5 comes with the first batch, where the windows from 10 on answer.
  clip.notes = {{60, 0.0f}, {61, 15.5f}};
  clip.window_times_out = [](float start, float length) { return length == 1.0f && start < 10.0f; };
  const auto run = read_clip(clip);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(run.read.value().reason, "too_large");
  const auto lengths = window_lengths(run.calls);
  // The first batch uses 16 of the 32 queries, so take_batch cuts the 20 halves to 16 and marks
  // the read too large.
  EXPECT_EQ(lengths.size(), 32u);
  // The first 16 halves were kept: those of the first 8 windows, so the note at
  // 0 was read again while the 9th and 10th windows' halves were not.
  ASSERT_EQ(run.read.value().notes.size(), 2u);
}

TEST(GetNotesAt, ANoteOnAWindowsEndBelongsToTheNextWindowOnly) {
  FakeClip clip;
  clip.length = 16.0f;
  clip.reported_count = 299;  // two windows: [0, 8) and [8, 16)
  clip.notes = {{60, 8.0f}, {61, 0.0f}, {62, 16.0f}};
  const auto run = read_clip(clip);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(window_lengths(run.calls), (std::vector<float>{8.0f, 8.0f}));
  const auto& notes = run.read.value().notes;
  ASSERT_EQ(notes.size(), 2u) << "8.0 is reported twice but counted once; 16.0 is past the end";
  EXPECT_EQ(notes[0].pitch, 61);
  EXPECT_EQ(notes[1].pitch, 60);
}

TEST(GetNotesAt, AChangedHashEmptiesTheNotes) {
  FakeClip clip;
  clip.notes = {{60, 0.0f}};
  clip.hash_changes = true;
  auto run = read_clip(clip);
  ASSERT_TRUE(run.read.ok());
  EXPECT_TRUE(run.read.value().notes.empty());
  EXPECT_EQ(run.read.value().reason, "clip_changed");

  // The time-outs set their reason before the second snapshot is compared, so the change is
  // appended to it and does not replace it.
  FakeClip partial;
  partial.length = 1.0f;
  partial.hash_changes = true;
  partial.window_times_out = [](float, float) { return true; };
  run = read_clip(partial);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(run.read.value().reason, "too_large; clip_changed");
}

TEST(GetNotesAt, AnEmptySlotAnswersAtOnce) {
  for (const char* word : {"empty_slot", "not_midi_clip"}) {
    FakeClip clip;
    clip.word = word;
    // 4.1 has no exact single-precision form and widens to 4.099999904632568. The value comes from
    // the length reply, as the word reply carries no length.
    clip.length = 4.1f;
    const auto run = read_clip(clip);
    ASSERT_TRUE(run.read.ok());
    EXPECT_EQ(run.read.value().reason, word);
    EXPECT_FALSE(run.read.value().loop_state_known);
    EXPECT_FALSE(run.read.value().source_start);
    EXPECT_EQ(run.read.value().length, 4.099999904632568);
    EXPECT_TRUE(window_lengths(run.calls).empty());
  }
}

TEST(GetNotesAt, WithoutASnapshotTheLengthDecides) {
  // Without a snapshot the note count stays 0 and the windows are planned over the length reply,
  // from 0. No second snapshot is asked for, as there is nothing to compare it with.
  FakeClip answered;
  answered.snapshot_fails = true;
  answered.notes = {{60, 1.0f}};
  auto run = read_clip(answered);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(run.read.value().reason, "coherence_unavailable");
  EXPECT_EQ(run.read.value().notes.size(), 1u);
  EXPECT_FALSE(run.read.value().loop_state_known);
  EXPECT_EQ(window_lengths(run.calls), (std::vector<float>{4.0f}));

  // Neither reply gives a length, so the read fails with the length query's own error.
  FakeClip silent;
  silent.snapshot_fails = true;
  silent.length_fails = true;
  run = read_clip(silent);
  ASSERT_FALSE(run.read.ok());
  EXPECT_EQ(run.read.error(), QueryError::timeout());
}

TEST(GetNotesAt, WindowFailuresEachHaveTheirOutcome) {
  FakeClip malformed;
  malformed.notes = {{60, 1.0f}};
  malformed.window_override = [](float, float,
                                 const osc::Args& args) -> std::optional<QueryResult> {
    // Long enough, but with an id other than the one sent: the window's reply is refused and the
    // read still succeeds.
    return reply({args[0], args[1], std::get<std::int32_t>(args[2]) + 1});
  };
  auto run = read_clip(malformed);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(run.read.value().reason, "malformed_reply");

  FakeClip faulting;
  faulting.notes = {{60, 1.0f}};
  faulting.window_override = [](float, float, const osc::Args&) -> std::optional<QueryResult> {
    // The exception ends only this window's task; take_window records the reason and the read goes
    // on.
    throw std::runtime_error("window task fault");
  };
  run = read_clip(faulting);
  ASSERT_TRUE(run.read.ok());
  EXPECT_EQ(run.read.value().reason, "window_task_failed");

  FakeClip broken;
  broken.window_override = [](float, float, const osc::Args&) -> std::optional<QueryResult> {
    // Only a time-out is split and retried. Any other query error ends the read and reaches the
    // caller unchanged.
    return QueryResult(common::err(QueryError::failed("socket closed")));
  };
  run = read_clip(broken);
  ASSERT_FALSE(run.read.ok());
  EXPECT_EQ(run.read.error(), QueryError::failed("socket closed"));
}

// notes_in_window refuses a negative id, so the ids sent must stay in the non-negative half of a
// signed 32-bit integer.
TEST(WindowId, IsSentNonNegativeAndWrapsBelow2To31) {
  next_window_id::NEXT = 0x7fff'ffffu;
  EXPECT_EQ(next_window_id::take(), 0x7fff'ffff);
  EXPECT_EQ(next_window_id::take(), 0);
  // With all bits set, the id sent is still 0x7fffffff; the ids then go on from 0.
  next_window_id::NEXT = 0xffff'ffffu;
  EXPECT_EQ(next_window_id::take(), 0x7fff'ffff);
  EXPECT_EQ(next_window_id::take(), 0);
  EXPECT_EQ(next_window_id::take(), 1);
}

}  // namespace
}  // namespace tools::clip_notes
