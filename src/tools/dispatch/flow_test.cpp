/*
 * Runs the shared call flow against a hand-filled mirror and checks the ToolResult that comes out.
 * The range tests plug a small reader and builder into run_range_call, and a callback changes the
 * mirror between the read and the second look at the names. The single-track tests do the same
 * through run_single_call. One test drives read_per_track directly on a second thread, and the
 * last two check how query errors and note-read reasons are turned into answers, without running
 * the flow.
 */
#include "tools/dispatch/flow.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "tools/dispatch/notes_flow.hpp"
#include "tools/query_reason.hpp"
#include "tools/testing/context.hpp"

namespace tools {
namespace {

using common::Json;
using namespace tools::testing;

using Reads = std::vector<TrackRead<int>>;

// Only the count is stored, so every track name is unknown until a test puts one. The querier is
// there for take_link to find; the readers in these tests never ask it anything.
ToolContext connected_set(std::uint64_t tracks) {
  ToolContext context = make_tool_context();
  put_track_count(*context.mirror, tracks);
  connect(context, std::make_shared<ScriptedQuerier>());
  return context;
}

// Reads every track of the call (the track index as its record), running
// `during` after the reads and before the call compares the names.
auto reader(std::function<void()> during = [] {}) {
  // `during` is captured by value because the returned lambda outlives this function's parameter.
  // run_range_call keeps the lambda in its own frame while the read is awaited, so the capture
  // stays valid across the suspension.
  return [during](const RangeCall& call) -> asio::awaitable<Reads> {
    Reads reads = co_await read_per_track<int>(
        call.range, [](std::uint32_t track) -> asio::awaitable<std::optional<int>> {
          co_return static_cast<int>(track);
        });
    // By now snapshot_range has run and range_changed has not, so a mirror change made here must
    // be seen by the comparison.
    during();
    co_return reads;
  };
}

// Copies the call's numbers into the answer so that tests can check them; a track without a value
// becomes null and keeps its place in the list.
ToolResult tracks_value(Reads reads, const RangeCall& call) {
  Json tracks = Json::array();
  for (const auto& read : reads) tracks.push_back(read.value ? Json(*read.value) : Json(nullptr));
  return ToolResult::live(Json{{"count", call.track_count},
                               {"reason_total", call.reason_total()},
                               {"read", call.tracks_read()},
                               {"tracks", std::move(tracks)}});
}

TEST(RangeCall, ReadsAtMostTheFirst512Tracks) {
  ToolContext context = connected_set(600);
  const ToolResult result =
      run_to_end(run_range_call(context, std::nullopt, reader(), tracks_value));
  ASSERT_EQ(result.missing_reason, std::nullopt);
  EXPECT_EQ(result.value["count"], 600);
  EXPECT_EQ(result.value["read"], 512);
  // With no track argument the reason counts the whole set, 600, although only 512 tracks were
  // read.
  EXPECT_EQ(result.value["reason_total"], 600);
  ASSERT_EQ(result.value["tracks"].size(), 512u);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(result.value["tracks"][i], i);
}

// Track 3 becomes the range [3, 4), so one track is read. The count still reports the set's 10,
// while reason_total falls to 1 because a track was given.
TEST(RangeCall, ATrackArgumentReadsThatTrackAlone) {
  ToolContext context = connected_set(10);
  const ToolResult result = run_to_end(run_range_call(context, 3u, reader(), tracks_value));
  EXPECT_EQ(result.value["tracks"], Json::array({3}));
  EXPECT_EQ(result.value["read"], 1);
  EXPECT_EQ(result.value["count"], 10);
  EXPECT_EQ(result.value["reason_total"], 1);
}

TEST(RangeCall, AChangedSetDiscardsTheRead) {
  struct Case {
    const char* what;
    std::function<void(Mirror&)> during;
    bool changed;
  };
  // Tracks 0 and 1 are named before the read and track 2 is not. Naming track 2 during the read is
  // therefore no change, since names_moved skips positions that were unknown before.
  const Case cases[] = {
      {"nothing moves", [](Mirror&) {}, false},
      {"a track is renamed", [](Mirror& m) { put_track_name(m, 1, "Bass 2"); }, true},
      {"a name turns into a number", [](Mirror& m) { put_track_name(m, 1, 7); }, true},
      {"an unnamed track gets its name", [](Mirror& m) { put_track_name(m, 2, "New"); }, false},
      {"a track is added", [](Mirror& m) { put_track_count(m, 4); }, true},
      {"a track is removed",
       [](Mirror& m) {
         // The count is put at 3 again, the value it already had, so the count check passes. The
         // change must be found through track 1, whose name goes from known to unknown.
         put_track_count(m, 3);
         const std::string_view addresses[] = {kTrackNameAddress};
         m.lock().value()->evict_tracks_at_or_beyond(addresses, 1);
       },
       true},
  };
  for (const auto& c : cases) {
    // A fresh context per case keeps one case's mirror changes out of the next.
    ToolContext context = connected_set(3);
    put_track_name(*context.mirror, 0, "Drums");
    put_track_name(*context.mirror, 1, "Bass");
    Mirror& mirror = *context.mirror;
    const ToolResult result = run_to_end(
        run_range_call(context, std::nullopt, reader([&] { c.during(mirror); }), tracks_value));
    if (c.changed) {
      EXPECT_EQ(result.missing_reason, "topology_changed") << c.what;
      // The reader did produce records, but a changed set must answer with no value at all.
      EXPECT_EQ(result.value, Json(nullptr)) << c.what;
    } else {
      EXPECT_EQ(result.missing_reason, std::nullopt) << c.what;
      EXPECT_EQ(result.value["tracks"].size(), 3u) << c.what;
    }
  }
}

TEST(RangeCall, AFailedTrackTaskCostsOnlyItsTrack) {
  ToolContext context = connected_set(8);
  const auto read_with_fault = [](const RangeCall& call) -> asio::awaitable<Reads> {
    co_return co_await read_per_track<int>(
        call.range, [](std::uint32_t track) -> asio::awaitable<std::optional<int>> {
          // The exception must stay inside track 5's task: it may not end the call or cost the
          // other tracks their values.
          if (track == 5) throw std::runtime_error("decoder fault");
          if (track == 6) co_return std::nullopt;  // no reply
          co_return static_cast<int>(track);
        });
  };
  // The thrown error and the missing reply look alike to the builder: both leave a read without a
  // value, so 5 and 6 are listed together.
  const ToolResult result = run_to_end(
      run_range_call(context, std::nullopt, read_with_fault, [](Reads reads, const RangeCall&) {
        return ToolResult::live(Json(tracks_without_reply(reads)),
                                "no_reply_for_tracks");  // the reader's reason
      }));
  EXPECT_EQ(result.value, Json::array({5, 6}));
}

TEST(RangeCall, TrackTasksRunWhereTheEngineWaitsAndComeBackInTrackOrder) {
  asio::io_context link;
  // Without the guard, run() could return on the still empty context before the first task is
  // posted, and the reads would never finish.
  auto link_work = asio::make_work_guard(link);
  std::thread link_thread([&] { link.run(); });
  std::atomic<int> elsewhere = 0;
  const auto read = [&]() -> asio::awaitable<Reads> {
    co_return co_await read_per_track<int>(
        TrackRange{0, 16},
        [&](std::uint32_t track) -> asio::awaitable<std::optional<int>> {
          // The inner lambda captures nothing and takes its state as parameters, which are kept in
          // the coroutine's frame, so it does not depend on the outer lambda's captures after the
          // first suspension. The two references point at locals of the test, which outlive the
          // tasks.
          return [](std::uint32_t track, asio::io_context& link,
                    std::atomic<int>& elsewhere) -> asio::awaitable<std::optional<int>> {
            // Later tracks finish first.
            for (std::uint32_t turn = track; turn < 16; ++turn) {
              // Checked on every turn, so a task that resumes on the wrong thread after a post is
              // caught too. Track 0 takes 16 turns and track 15 takes one.
              if (!link.get_executor().running_in_this_thread()) ++elsewhere;
              co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }
            co_return static_cast<int>(track);
          }(track, link, elsewhere);
        },
        "track", link.get_executor());
  };
  const Reads reads = run_on_threads(read());
  // The guard has to go before the join: while it holds work, run() does not return and the join
  // would wait forever. After the join the counter is final.
  link_work.reset();
  link_thread.join();
  EXPECT_EQ(elsewhere, 0);
  ASSERT_EQ(reads.size(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(reads[i].track, i);
    EXPECT_EQ(reads[i].value, static_cast<int>(i));
  }
}

TEST(SingleCall, ComparesTheTrackNameOnlyWhenItWasKnown) {
  struct Case {
    const char* what;
    std::optional<Json> before;
    std::function<void(Mirror&)> during;
    bool changed;
  };
  const Case cases[] = {
      {"same name", Json("Keys"), [](Mirror&) {}, false},
      {"renamed", Json("Keys"), [](Mirror& m) { put_track_name(m, 2, "Keys 2"); }, true},
      {"name forgotten", Json("Keys"),
       [](Mirror& m) {
         // Evicting from track 0 on drops the name of track 2 as well, so a name known before is
         // unknown at the comparison.
         const std::string_view addresses[] = {kTrackNameAddress};
         m.lock().value()->evict_tracks_at_or_beyond(addresses, 0);
       },
       true},
      {"unknown before", std::nullopt, [](Mirror& m) { put_track_name(m, 2, "Keys"); }, false},
  };
  for (const auto& c : cases) {
    ToolContext context = connected_set(3);
    if (c.before) put_track_name(*context.mirror, 2, *c.before);
    Mirror& mirror = *context.mirror;
    const auto read = [&](const SingleCall& call) -> asio::awaitable<std::uint32_t> {
      // Runs between snapshot_track and track_changed, the only window in which a change counts.
      c.during(mirror);
      co_return call.track;
    };
    const ToolResult result =
        run_to_end(run_single_call(context, 2, read, [](std::uint32_t track, const SingleCall&) {
          return ToolResult::live(Json(track));
        }));
    EXPECT_EQ(result.missing_reason,
              c.changed ? std::optional<std::string>("topology_changed") : std::nullopt)
        << c.what;
  }
}

TEST(SingleCall, AnAsynchronousBuildIsAwaited) {
  ToolContext context = connected_set(3);
  // The flow stores what the reader returns and hands it to the builder, so a reader with nothing
  // to say still returns a Unit; void could not be stored.
  auto read_nothing = [](const SingleCall&) -> asio::awaitable<common::Unit> {
    co_return common::Unit{};
  };
  // This builder returns an awaitable, so flow_detail::finish takes its co_await branch. A value
  // and a reason may stand side by side in one result.
  const ToolResult result = run_to_end(
      run_single_call(context, 0, read_nothing,
                      [](common::Unit, const SingleCall& call) -> asio::awaitable<ToolResult> {
                        co_return ToolResult::live(Json(call.track), "partial");
                      }));
  EXPECT_EQ(result.value, Json(0));
  EXPECT_EQ(result.missing_reason, "partial");
}

TEST(QueryErrorReason, MapsEachKind) {
  using osc::query::QueryError;
  EXPECT_EQ(query_error_reason(QueryError::timeout(), reason::kNoReplyDevice),
            "no_reply: the track or the path may not exist, or Live did not answer");
  // A timeout answers with the reason passed in, while busy and failed ignore it: "x" below does
  // not appear in the answer.
  EXPECT_EQ(query_error_reason(QueryError::timeout(), reason::kNoReplyNotes), "no_reply");
  EXPECT_EQ(query_error_reason(QueryError::busy(), reason::kNoReplyNotes), "busy");
  EXPECT_EQ(query_error_reason(QueryError::failed("request table lock poisoned"), "x"),
            "transport_error: request table lock poisoned");
}

TEST(NoteReadEndsCall, ByReasonAndOffset) {
  struct Case {
    NoteTool tool;
    std::optional<std::string> reason;
    std::uint32_t note_offset;
    std::optional<std::string> ends_with;  // nothing: the notes are answered
  };
  // A continued read (offset above 0) that stops with "too_large" ends the call with a prefixed
  // reason, while at offset 0 the same reason still lets the notes be answered. "empty_slot" ends
  // a session clip's call at offset 0 but not an arrangement clip's.
  const Case cases[] = {
      {NoteTool::kSessionClip, std::nullopt, 1024, std::nullopt},
      {NoteTool::kSessionClip, "not_midi_clip", 0, "not_midi_clip"},
      {NoteTool::kSessionClip, "empty_slot", 0, "empty_slot"},
      {NoteTool::kSessionClip, "clip_changed", 1024, "clip_changed"},
      {NoteTool::kSessionClip, "too_large", 1024, "cannot_continue_partial_note_read: too_large"},
      {NoteTool::kSessionClip, "too_large", 0, std::nullopt},
      {NoteTool::kArrangementClip, "clip_changed", 0, "clip_changed"},
      {NoteTool::kArrangementClip, "empty_slot", 0, std::nullopt},
      {NoteTool::kArrangementClip, "empty_slot", 1,
       "cannot_continue_partial_note_read: empty_slot"},
  };
  for (const auto& c : cases) {
    const auto ended = note_read_ends_call(c.tool, c.reason, c.note_offset);
    if (c.ends_with) {
      ASSERT_TRUE(ended) << *c.ends_with;
      EXPECT_EQ(ended->missing_reason, c.ends_with);
      EXPECT_EQ(ended->value, Json(nullptr));
    } else {
      EXPECT_FALSE(ended) << c.reason.value_or("no reason");
    }
  }
}

}  // namespace
}  // namespace tools
