// The note and arrangement tools end to end: execute_tool against the real
// connector running on the fake Live set, through the real socket, request
// table, receive loop and poller. Hooks of the fake set edit a clip in the
// middle of a read and drop a window's reply so that it must be split.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/context.hpp"
#include "tools/testing/live_set.hpp"

namespace tools {
namespace {

using common::Json;
using namespace std::chrono_literals;

// Passes every query on to the real engine and notes the window lengths of
// the notes queries, so a test can see a window being split.
class RecordingQuerier final : public osc::query::Querier {
 public:
  // Shares ownership of the inner querier, so the engine lives at least as long as the recorder.
  explicit RecordingQuerier(std::shared_ptr<osc::query::Querier> inner)
      : inner_(std::move(inner)) {}

  // The address and arguments are taken by value, so they stay valid in the coroutine's frame. The
  // window is noted before the query is passed on, so a query whose reply never comes is recorded
  // too.
  asio::awaitable<osc::query::QueryResult> query(std::string address, osc::Args args,
                                                 std::chrono::nanoseconds timeout) override {
    // The suffix matches session and arrangement reads alike. The size check comes before the
    // std::get calls, which read the track, the clip and, as the seventh argument, the window's
    // length.
    if (address.ends_with("/get/notes_window") && args.size() == 7) {
      // The lock ends with this block, before the co_await: a mutex held across a suspension could
      // block other queries or be released on another thread.
      std::lock_guard lock(mutex_);
      windows_.push_back({std::get<std::int32_t>(args[0]), std::get<std::int32_t>(args[1]),
                          std::get<float>(args[6])});
    }
    co_return co_await inner_->query(std::move(address), std::move(args), timeout);
  }

  // The lengths of the windows asked of one clip, in order.
  std::vector<float> window_lengths(std::int32_t track, std::int32_t clip) const {
    std::lock_guard lock(mutex_);
    std::vector<float> lengths;
    for (const auto& w : windows_) {
      if (w.track == track && w.clip == clip) lengths.push_back(w.length);
    }
    return lengths;
  }

 private:
  struct Window {
    std::int32_t track;
    std::int32_t clip;
    float length;
  };
  std::shared_ptr<osc::query::Querier> inner_;
  // Mutable so that the const window_lengths() can lock it too.
  mutable std::mutex mutex_;
  std::vector<Window> windows_;
};

// A fresh fake set per test, so one test's edits never reach another.
class NoteToolsOnFakeLive : public ::testing::Test {
 protected:
  // `unanswered`: the queries whose replies the hooks drop (see ReplyWaits).
  void start(const std::string& hooks = "{}",
             testing::PatientQuerier::KeepsOwnLimit unanswered = {}) {
    // The set is given the patient reply limit, except for the queries in `unanswered`, whose
    // replies are dropped on purpose and which must be allowed to time out.
    live_ = std::make_unique<testing::LiveSet>(
        hooks, "", "5", testing::ReplyWaits{testing::kPatientReplyLimit, std::move(unanswered)});
    ASSERT_TRUE(live_->linked());
    context_ = live_->context();
    // The engine is taken out of the link before the recorder is connected in its place, so the
    // recorder wraps the engine itself. Calls made through live_ then pass through the recorder,
    // which the split test relies on.
    std::shared_ptr<osc::query::Querier> engine = *context_.link->lock().value();
    recorder_ = std::make_shared<RecordingQuerier>(std::move(engine));
    testing::connect(context_, recorder_);
    // The tools take names, locators and the time signature from the mirror, which fills in the
    // background. A call made too early could find them absent.
    ASSERT_TRUE(wait_for_mirror());
  }

  // The recorder holds the engine, whose socket must go before the set's
  // runtime does.
  void TearDown() override {
    recorder_.reset();
    live_.reset();
  }

  ToolResult call(const std::string& name, const std::string& args) {
    return live_->call(name, args);
  }

  // Waits (at most 20 s) for the track count, the time signature, the
  // locators and the names of the tracks the tests read.
  bool wait_for_mirror() {
    for (int i = 0; i < 400; ++i) {
      Mirror& mirror = *context_.mirror;
      // All the values must be present in the same pass. A test that depends on the name of a
      // track other than 1, 6 or 7 should have that track added here.
      if (track_count(mirror) && time_signature(mirror) && locators(mirror) &&
          track_identity(mirror, 1) && track_identity(mirror, 6) && track_identity(mirror, 7)) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<testing::LiveSet> live_;
  std::shared_ptr<RecordingQuerier> recorder_;
  ToolContext context_;
};

TEST_F(NoteToolsOnFakeLive, ClipNotesPageALongClipAndNameTheEffectsBeforeTheInstrument) {
  start();
  struct Page {
    int offset;
    std::size_t count;
    Json next;
  };
  // The clip has 2500 notes: two full pages of 1024 and a last one of 452. Each page's next offset
  // is the following page's offset, and null marks the end.
  const Page pages[] = {{0, 1024, 1024}, {1024, 1024, 2048}, {2048, 452, nullptr}};
  for (const auto& page : pages) {
    const ToolResult result = call("get_clip_notes", R"({"track":1,"clip":0,"note_offset":)" +
                                                         std::to_string(page.offset) + "}");
    ASSERT_TRUE(result.value.is_object()) << result.missing_reason.value_or("");
    EXPECT_EQ(result.value["count"], page.count) << page.offset;
    EXPECT_EQ(result.value["notes"].size(), page.count) << page.offset;
    EXPECT_EQ(result.value["next_note_offset"], page.next) << page.offset;
    EXPECT_EQ(result.value["loop_region"]["end_beats"], 64.0);
    EXPECT_EQ(result.value["time_signature"]["numerator"], 4);
    ASSERT_EQ(result.value["pre_midi_effects"].size(), 1u) << result.value.dump();
    EXPECT_NE(result.value["pre_midi_effects"][0].get<std::string>().find("Arpeggiator"),
              std::string::npos);
    if (page.next.is_null()) {
      EXPECT_FALSE(result.missing_reason);
    } else {
      // Counts only the notes after this page: 2500 - 0 - 1024 = 1476 for the first, and 2500 -
      // 1024 - 1024 = 452 for the second.
      EXPECT_EQ(result.missing_reason, "model_output_limited_to_1024_notes: omitted " +
                                           std::to_string(2500 - page.offset - 1024) +
                                           " later notes");
    }
  }

  const ToolResult empty = call("get_clip_notes", R"({"track":1,"clip":1})");
  EXPECT_EQ(empty.missing_reason, "empty_slot");
  EXPECT_TRUE(empty.value.is_null());

  const ToolResult shifted = call("get_clip_notes", R"({"track":1,"clip":2})");
  EXPECT_FALSE(shifted.missing_reason);
  EXPECT_EQ(shifted.value["source_start_beats"], 4.0);
  // The range counts from the clip's own start, although its source starts at beat 4. Eight beats
  // in 4/4 are two bars, so the end falls on the first beat of bar 3.
  EXPECT_EQ(shifted.value["note_range"], (Json{{"start_beats", 0.0},
                                               {"start_position", "1.1.1"},
                                               {"end_beats", 8.0},
                                               {"end_position", "3.1.1"}}));
  ASSERT_EQ(shifted.value["notes"].size(), 3u);
  EXPECT_EQ(shifted.value["notes"][0]["note"], "C2");
  EXPECT_EQ(shifted.value["notes"][0]["clip_position"], "1.3.1");
  EXPECT_EQ(shifted.value["notes"][2]["duration_notation"], "1/16 note");
}

TEST_F(NoteToolsOnFakeLive, AClipEditedDuringTheReadAndAWindowThatMustBeSplit) {
  // The two changes strike after the first notes window of their clip: one adds a note to session
  // clip (1, 2), the other mutes arrangement clip (6, 2). The reply rule drops one window of clip
  // (1, 3), and the second argument names that same query so that it keeps its own time limit.
  start(R"({
    "changes": [
      {"address": "/live/clip/get/notes_window", "match": [1, 2], "after": 1,
       "ops": [{"op": "add_note", "clip": "tracks/1/clip_slots/2/clip", "note": [72, 1.0, 0.5, 100]}]},
      {"address": "/live/arrangement_clip/get/notes_window", "match": [6, 2], "after": 1,
       "ops": [{"op": "set", "target": "tracks/6/arrangement_clips/2/muted", "value": true}]}
    ],
    "replies": [
      {"address": "/live/clip/get/notes_window", "match": [1, 3], "action": "drop", "times": 1}
    ]
  })",
        osc::testing::the_first(1, osc::testing::query_of("/live/clip/get/notes_window",
                                                          {std::int32_t{1}, std::int32_t{3}})));

  const ToolResult edited = call("get_clip_notes", R"({"track":1,"clip":2})");
  // Notes read on both sides of an edit could mix two states of the clip, so the result carries a
  // reason and no value.
  EXPECT_EQ(edited.missing_reason, "clip_changed");
  EXPECT_TRUE(edited.value.is_null());

  const ToolResult moved = call("get_arrangement_notes", R"({"track":6,"index":2})");
  // Muting alters no note, but it changes the identity that is read around the notes, and that is
  // enough to refuse the result.
  EXPECT_EQ(moved.missing_reason, "arrangement_clip_identity_changed");

  // The first window's reply is dropped: it times out and is read again in halves.
  const ToolResult split = call("get_clip_notes", R"({"track":1,"clip":3})");
  EXPECT_FALSE(split.missing_reason) << split.missing_reason.value_or("");
  EXPECT_TRUE(split.fresh);
  ASSERT_EQ(split.value["notes"].size(), 1u);
  EXPECT_EQ(split.value["notes"][0]["note"], "C3");
  // The 3-beat window is asked once, then as two halves of 1.5 beats. Exact float comparison works
  // because these lengths have exact binary forms.
  EXPECT_EQ(recorder_->window_lengths(1, 3), (std::vector<float>{3.0f, 1.5f, 1.5f}));
}

TEST_F(NoteToolsOnFakeLive, ArrangementNotesAsTheyPlay) {
  start();
  const ToolResult looped = call("get_arrangement_notes", R"({"track":6,"index":0})");
  ASSERT_FALSE(looped.missing_reason) << looped.missing_reason.value_or("");
  const Json& value = looped.value;
  EXPECT_EQ(value["view"], "played");
  EXPECT_EQ(value["loop_passes"], 3);
  // Passes of two bars from bar 5 start at bars 5, 7 and 9, and the third ends with bar 10.
  EXPECT_EQ(value["loop_pass_starts"], (Json{"5.1.1", "7.1.1", "9.1.1"}));
  EXPECT_EQ(value["loop"], "a 2-bar loop of 1 note played 3 times, bars 5-10");
  // One sounding note times three passes gives three entries. The muted D3 is left out of them and
  // of the loop's note count, and is listed under muted_notes instead.
  ASSERT_EQ(value["notes"].size(), 3u);
  EXPECT_EQ(value["notes"][1]["timeline_position"], "7.3.1");
  EXPECT_EQ(value["notes"][2]["pass"], 3);
  EXPECT_EQ(value["muted_notes"],
            (Json{{{"clip_position", "2.2.1"}, {"note", "D3"}, {"pitch", 62}}}));
  EXPECT_EQ(value["name"], "«Verse Loop»");

  // In 4/4, beats 24 to 32 are bars 7 and 8, which is exactly the second pass, so one of the three
  // notes remains.
  const ToolResult ranged =
      call("get_arrangement_notes", R"({"track":6,"index":0,"start_beats":24,"end_beats":32})");
  EXPECT_EQ(ranged.value["count"], 1);

  const ToolResult mid_loop = call("get_arrangement_notes", R"({"track":6,"index":2})");
  ASSERT_EQ(mid_loop.value["notes"].size(), 6u) << mid_loop.value.dump();
  // The first pass gives only the 69, and the second opens with the 67 that the first lacks, as
  // playback enters the loop partway through.
  EXPECT_EQ(mid_loop.value["notes"][0]["pitch"], 69);
  EXPECT_EQ(mid_loop.value["notes"][0]["pass"], 1);
  EXPECT_EQ(mid_loop.value["notes"][1]["pitch"], 67);
  EXPECT_EQ(mid_loop.value["notes"][1]["pass"], 2);

  const ToolResult muted = call("get_arrangement_notes", R"({"track":6,"index":1})");
  // A muted clip is not an error: its notes are shown as written in the source, with the reason
  // for that view.
  EXPECT_EQ(muted.value["view"], "source");
  EXPECT_EQ(muted.value["view_reason"], "the clip is muted, so none of its notes sound");

  EXPECT_EQ(call("get_arrangement_notes", R"({"track":6,"index":3})").missing_reason,
            "not_midi_clip");
  // Track 6 has four clips, so index 4 is one past the last.
  EXPECT_EQ(call("get_arrangement_notes", R"({"track":6,"index":4})").missing_reason, "no_reply");
}

TEST_F(NoteToolsOnFakeLive, ArrangementWithSectionsAndContinuation) {
  start();
  const ToolResult track6 = call("get_arrangement", R"({"track":6})");
  ASSERT_FALSE(track6.missing_reason) << track6.missing_reason.value_or("");
  const Json& clips = track6.value["tracks"][0]["clips"];
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(clips[0]["sections"], (Json{"«Verse»"}));
  EXPECT_EQ(clips[0]["start_position"], "5.1.1");
  // Agrees with the 2-bar loop that get_arrangement_notes reports for this same clip.
  EXPECT_EQ(clips[0]["repeats_every_bars"], 2.0);
  // A clip without a name has no "name" key at all, rather than an empty one.
  EXPECT_FALSE(clips[1].contains("name"));
  EXPECT_EQ(track6.value["tracks"][0]["name"], "«Arrangement»");

  const ToolResult timeline =
      call("get_arrangement", R"({"track":7,"start_beats":2048,"end_beats":4000})");
  const Json& track7 = timeline.value["tracks"][0];
  EXPECT_EQ(track7["clips"].size(), 256u);
  EXPECT_EQ(track7["truncated"], true);
  // A page of 256 clips that continues at 768 began at clip 512. The value can be passed back as
  // clip_offset, as the next call does.
  EXPECT_EQ(track7["next_clip_index"], 768);
  EXPECT_EQ(timeline.missing_reason,
            "timeline_truncated_for_tracks: 7 (the clips listed are real, but the timeline "
            "continues past them)");

  const ToolResult rest = call("get_arrangement", R"({"track":7,"clip_offset":768})");
  // The last 32 clips, 768 to 799, fit on one page, so nothing is marked as truncated and no
  // reason is given.
  EXPECT_EQ(rest.value["tracks"][0]["clips"].size(), 32u);
  EXPECT_EQ(rest.value["tracks"][0]["truncated"], false);
  EXPECT_FALSE(rest.missing_reason);

  const ToolResult all = call("get_arrangement", R"({"start_beats":0,"end_beats":4})");
  // Fatal when there is no reason, because the next check dereferences it.
  ASSERT_TRUE(all.missing_reason);
  EXPECT_EQ(all.missing_reason->rfind("truncated_to_first_512_tracks: the set has 600", 0), 0u)
      << *all.missing_reason;
  // Every track of the first 512 is listed or named as without reply.
  EXPECT_EQ(all.value["tracks"].size() + all.value["missing"].size(), 512u);
  // With no track argument the scope says so with null.
  EXPECT_EQ(all.value["scope"]["track"], nullptr);
}

}  // namespace
}  // namespace tools
