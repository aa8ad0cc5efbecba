/*
 * Drives execute() through tables of calls and checks the reason each one answers. A Case pairs a
 * tool and its JSON arguments with a World; call() builds a fresh context from that World and runs
 * the coroutine to its end, and expect_reasons() judges the result. Cases marked kReader need only
 * avoid the reasons that stop a whole call. The last test leaves the tables aside and follows the
 * result's times through a manual clock.
 */
#include "tools/dispatch/execute.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tools/testing/context.hpp"

namespace tools {
namespace {

using common::Json;
using namespace tools::testing;
using namespace std::chrono_literals;

// kConnected installs a scripted querier, kEmpty leaves the link as the new context has it, and
// kPoisoned marks the link, not the mirror, as poisoned.
enum class Link { kConnected, kEmpty, kPoisoned };

// A case written with {} gets these defaults: three tracks, so that 0 to 2 are in range, and a
// connected link.
struct World {
  std::optional<std::uint64_t> track_count = 3;
  Link link = Link::kConnected;
};

ToolResult call(const World& setup, const std::string& name, const char* args) {
  ToolContext context = make_tool_context();
  // Without a count the mirror gets no entry at all, which differs from a count of zero.
  if (setup.track_count) put_track_count(*context.mirror, *setup.track_count);
  if (setup.link == Link::kConnected) connect(context, std::make_shared<ScriptedQuerier>());
  if (setup.link == Link::kPoisoned) context.link->mark_poisoned();
  // The arguments of a case must be valid JSON, but need not be an object: an array, a string or
  // null goes through as it is.
  return run_to_end(execute(context, name, common::parse(args).value()));
}

struct Case {
  const char* tool;
  const char* args;
  World setup;
  const char* reason;
};

// Marks a call that passed every common step and reached its reader; what
// the reader answers (a scripted querier that never replies) is its own.
constexpr const char* kReader = "reaches the reader";

// An absent reason gives false, so a call that answers a value also counts as having reached its
// reader. A new reason of a common step must be added to this set, or a call stopped by it would
// pass as a kReader case.
bool whole_call_reason(const std::optional<std::string>& reason) {
  static const std::set<std::string> reasons = {
      "unknown_tool",       "bad_arguments", "not_in_mirror",   "track_out_of_range",
      "mirror_unavailable", "not_connected", "topology_changed"};
  return reason && reasons.contains(*reason);
}

void expect_reasons(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const ToolResult result = call(c.setup, c.tool, c.args);
    // Compared as text, since pointers to equal literals need not be equal.
    if (std::string(c.reason) == kReader) {
      EXPECT_FALSE(whole_call_reason(result.missing_reason))
          << c.tool << " " << c.args << ": " << result.missing_reason.value_or("");
      continue;
    }
    // A call stopped early must carry nothing that looks like data: a null value, not fresh, and
    // no time of freshness.
    EXPECT_EQ(result.missing_reason, c.reason) << c.tool << " " << c.args;
    EXPECT_EQ(result.value, Json(nullptr)) << c.tool << " " << c.args;
    EXPECT_FALSE(result.fresh);
    EXPECT_EQ(result.fresh_as_of, std::nullopt);
  }
}

// The lookup neither trims nor folds case, so one capital letter or one trailing space is enough
// to make a name unknown.
TEST(Execute, MatchesNamesExactly) {
  expect_reasons({
      {"get_Mixer", "{}", {}, "unknown_tool"},
      {"get_mixer ", "{}", {}, "unknown_tool"},
      {"", "{}", {}, "unknown_tool"},
      {"get_mixer", "{}", {}, kReader},
  });
}

// An offset is refused when no track is given, even at zero: start_slot 16 alone is bad, with
// track 1 it passes, and -16 is bad even with a track. A null offset counts as absent and needs no
// track. The number 2.0 is accepted as a track, the string "3" is not. A range from beat 5 to beat
// 5 is empty and refused.
TEST(Execute, ChecksArgumentsOfTrackRangeTools) {
  expect_reasons({
      {"get_mixer", R"({"track":null})", {}, kReader},
      {"get_mixer", R"({"track":-1})", {}, "bad_arguments"},
      {"get_mixer", R"({"track":2147483647})", {}, "bad_arguments"},
      {"get_mixer", R"({"track":"3"})", {}, "bad_arguments"},
      {"get_mixer", R"({"track":2.0})", {}, kReader},
      {"get_mixer", R"([1,2])", {}, kReader},
      {"get_mixer", R"("text")", {}, kReader},
      {"get_mixer", R"(null)", {}, kReader},
      {"get_clips", R"({"start_slot":16})", {}, "bad_arguments"},
      {"get_clips", R"({"start_slot":0})", {}, "bad_arguments"},
      {"get_clips", R"({"start_slot":null})", {}, kReader},
      {"get_clips", R"({"track":1,"start_slot":16})", {}, kReader},
      {"get_clips", R"({"track":1,"start_slot":-16})", {}, "bad_arguments"},
      {"get_device_chains", R"({"device_offset":3})", {}, "bad_arguments"},
      {"get_device_chains", R"({"track":0,"device_offset":3})", {}, kReader},
      {"get_arrangement", R"({"clip_offset":48})", {}, "bad_arguments"},
      {"get_arrangement", R"({"start_beats":5,"end_beats":5})", {}, "bad_arguments"},
      {"get_arrangement", R"({"start_beats":"5"})", {}, "bad_arguments"},
      {"get_arrangement", R"({"start_beats":null,"end_beats":8})", {}, kReader},
  });
}

// The limits differ by tool. For get_clip_notes track 2147483647 passes the argument check and
// then fails the range, while one more is a bad argument; get_track_detail takes up to 4294967295
// and answers not_in_mirror there. Paths of one or three numbers pass and those of two are
// refused. get_sample needs a slot or a path, and refuses slot and index together unless the index
// is null.
TEST(Execute, ChecksArgumentsOfSingleTrackTools) {
  expect_reasons({
      {"get_clip_notes", R"({"track":0,"clip":0})", {}, kReader},
      {"get_clip_notes", R"("text")", {}, "bad_arguments"},
      {"get_clip_notes", R"({"track":0})", {}, "bad_arguments"},
      {"get_clip_notes", R"({"track":0,"clip":1.5})", {}, "bad_arguments"},
      {"get_clip_notes", R"({"track":0,"clip":0,"note_offset":-1})", {}, "bad_arguments"},
      {"get_clip_notes", R"({"track":2147483647,"clip":0})", {}, "track_out_of_range"},
      {"get_clip_notes", R"({"track":2147483648,"clip":0})", {}, "bad_arguments"},
      {"get_arrangement_notes", R"({"track":0,"index":0})", {}, kReader},
      {"get_arrangement_notes", R"({"track":0,"index":0,"end_beats":0})", {}, "bad_arguments"},
      {"get_arrangement_notes", R"({"track":0,"clip":0})", {}, "bad_arguments"},
      {"get_device_params", R"({"track":0,"path":[1,0]})", {}, "bad_arguments"},
      {"get_device_params", R"({"track":0,"path":[1,0,2]})", {}, kReader},
      {"get_device_params", R"({"track":0,"path":[1],"offset":2147483648})", {}, "bad_arguments"},
      {"get_rack_contents", R"({"track":0,"offset":-1})", {}, "bad_arguments"},
      {"get_rack_contents", R"({"track":0,"path":[0],"device_offset":1})", {}, kReader},
      {"get_sample", R"({"track":0,"slot":1,"index":2})", {}, "bad_arguments"},
      {"get_sample", R"({"track":0})", {}, "bad_arguments"},
      {"get_sample", R"({"track":0,"slot":1,"profile":"yes"})", {}, "bad_arguments"},
      {"get_sample", R"({"track":0,"path":[1,1]})", {}, "bad_arguments"},
      {"get_sample", R"({"track":0,"slot":1,"index":null,"profile":null})", {}, kReader},
      {"get_sample", R"({"track":0,"path":[1,1,0],"profile":true})", {}, kReader},
      {"get_track_detail", R"({"track":4294967295})", {}, "not_in_mirror"},
      {"get_track_detail", R"({"track":4294967296})", {}, "bad_arguments"},
      {"get_track_detail", R"({})", {}, "bad_arguments"},
  });
}

// With three tracks, 2 is the last index accepted and 3 the first refused. Without a count
// get_mixer stops, whether or not a track is given, but get_clip_notes goes on to its reader with
// track 5, as there is no count to hold it against.
TEST(Execute, BoundsTracksAgainstTheMirror) {
  const World no_count{std::nullopt, Link::kConnected};
  expect_reasons({
      {"get_mixer", R"({"track":3})", {}, "track_out_of_range"},
      {"get_mixer", R"({"track":2})", {}, kReader},
      {"get_mixer", R"({})", no_count, "not_in_mirror"},
      {"get_mixer", R"({"track":0})", no_count, "not_in_mirror"},
      {"get_clip_notes", R"({"track":5,"clip":0})", no_count, kReader},
      {"get_clip_notes", R"({"track":3,"clip":0})", {}, "track_out_of_range"},
  });
}

// Most cases have more than one thing wrong, and the reason shows which check comes first. With
// neither count nor link, get_mixer answers not_in_mirror because it needs the count before the
// link, while get_clip_notes does without the count and answers not_connected.
TEST(Execute, OrdersTheWholeCallReasons) {
  const World unbound{std::nullopt, Link::kEmpty};
  // Only the link is poisoned here and the mirror still has its count, yet the expected reason is
  // mirror_unavailable.
  const World poisoned{3, Link::kPoisoned};
  const World empty{3, Link::kEmpty};
  expect_reasons({
      // A socket never bound: the mirror stays empty.
      {"get_clip_notes", R"({"track":1,"clip":0})", unbound, "not_connected"},
      {"get_device_params", R"({"track":1,"path":[0]})", unbound, "not_connected"},
      {"get_rack_contents", R"({"track":1,"path":[0]})", unbound, "not_connected"},
      {"get_arrangement_notes", R"({"track":1,"index":0})", unbound, "not_connected"},
      {"get_sample", R"({"track":1,"slot":0})", unbound, "not_connected"},
      {"get_mixer", R"({})", unbound, "not_in_mirror"},
      {"get_clips", R"({})", unbound, "not_in_mirror"},
      {"get_track_detail", R"({"track":1})", unbound, "not_in_mirror"},
      // Bad arguments before the link, the track range before the link.
      {"get_clip_notes", R"({"track":1})", poisoned, "bad_arguments"},
      {"get_mixer", R"({"track":-1})", poisoned, "bad_arguments"},
      {"get_clip_notes", R"({"track":3,"clip":0})", empty, "track_out_of_range"},
      {"get_mixer", R"({"track":7})", empty, "track_out_of_range"},
      {"get_mixer", R"({})", empty, "not_connected"},
      {"get_mixer", R"({})", poisoned, "mirror_unavailable"},
      {"get_clip_notes", R"({"track":0,"clip":0})", poisoned, "mirror_unavailable"},
  });
}

// The values enter the mirror first and the clock moves afterwards, so the 4600 ms are their age
// when the tool reads them. That age must survive the stamping.
TEST(Execute, TrackDetailIsAnsweredFromTheMirrorWithItsAge) {
  auto clock = std::make_shared<common::ManualClock>();
  ToolContext context = make_tool_context(clock);  // no link: the tool does not need one
  // The line break comes back as a space, and the name is set between guillemets.
  put_track_name(*context.mirror, 2, "Bass\n");
  put(*context.mirror, "/live/track/get/volume", {2}, {2, 0.85});
  clock->advance(4600ms);

  const ToolResult result =
      run_to_end(execute(context, "get_track_detail", common::parse(R"({"track":2})").value()));
  EXPECT_EQ(result.value["name"], "«Bass »");
  EXPECT_EQ(result.value["fader"], 0.85);
  EXPECT_FALSE(result.fresh);
  EXPECT_EQ(result.missing_reason, std::nullopt);
  ASSERT_TRUE(result.fresh_as_of);
  EXPECT_EQ(result.queried_at - *result.fresh_as_of, 4600u);
  EXPECT_EQ(result.queried_at, now_millis(*clock)) << "stamped by the context's clock";
  // Gives the wall clock a known value. The call names no existing tool, which shows that a call
  // that never reaches an arm is stamped as well.
  clock->set_system(common::SystemTime{} + std::chrono::milliseconds(1'700'000'000'000));
  EXPECT_EQ(run_to_end(execute(context, "no_such_tool", common::Json::object())).queried_at,
            1'700'000'000'000u);

  // The same call on the same context answered a value above, so the poisoned mirror alone
  // accounts for the new reason.
  context.mirror->mark_poisoned();
  EXPECT_EQ(
      run_to_end(execute(context, "get_track_detail", common::parse(R"({"track":2})").value()))
          .missing_reason,
      "mirror_unavailable");
}

}  // namespace
}  // namespace tools
