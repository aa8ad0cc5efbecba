// The tool arms of the mixer, session clips, device chains, parameter and
// rack readers: continuation notes, budget trims and failure reasons, over a
// scripted connector.

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "tools/clips/reader.hpp"
#include "tools/device_chains/reader.hpp"
#include "tools/device_params/reader.hpp"
#include "tools/dispatch/execute.hpp"
#include "tools/mixer/reader.hpp"
#include "tools/rack_contents/reader.hpp"
#include "tools/testing/context.hpp"
#include "tools/testing/scripted_querier.hpp"
#include "tools/trim_budget.hpp"

namespace tools {
namespace {

using osc::Args;
using osc::Nil;
using testing::QueryError;
using testing::ScriptedQuerier;

const std::string kHash(64, 'a');

ToolResult call(std::shared_ptr<ScriptedQuerier> querier, std::uint64_t tracks,
                const std::string& name, const char* args) {
  ToolContext context = make_tool_context();
  testing::put_track_count(*context.mirror, tracks);
  testing::connect(context, std::move(querier));
  return testing::run_on_threads(execute(context, name, common::parse(args).value()), 4);
}

std::size_t compact_bytes(const common::Json& value) {
  return common::dump_compact(value).size();
}

TEST(MixerArm, LeavesOutTracksFromTheFirstThatDoesNotFit) {
  auto querier = std::make_shared<ScriptedQuerier>();
  querier->on(mixer::kNumReturns.address, Args{}, Args{0});
  querier->on(mixer::kMasterMixer.address, Args{}, Args{"Master", "0 dB", 0, "C", 0, 0});
  // Each strip carries twelve sends with long display texts: about 3 KB.
  querier->on_address(mixer::kTrackMixer.address, [](const Args& args) -> osc::query::QueryResult {
    Args reply{args[0], "0 dB", 0, "C", 0, "Master", -1, 12};
    for (int i = 0; i < 12; ++i) {
      reply.push_back(std::string(240, 'x'));
      reply.push_back(0);
    }
    return reply;
  });
  const ToolResult result = call(querier, 80, "get_mixer", "{}");
  const auto kept = result.value["tracks"].size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 80u);
  EXPECT_EQ(result.missing_reason, "model_output_limited: tracks from " + std::to_string(kept) +
                                       " on are left out; read each with the track argument");
  EXPECT_LE(compact_bytes(result.value), model_output_limit_bytes);
  EXPECT_EQ(result.value["tracks"].back()["track"], kept - 1);
}

TEST(DeviceChainsArm, TrimsDevicesAndSaysHowToContinue) {
  auto querier = std::make_shared<ScriptedQuerier>();
  // Four tracks of 256 devices with 120-character names: more than the budget.
  querier->on_address(device_chains::kFingerprint.address,
                      [](const Args& args) -> osc::query::QueryResult {
                        return Args{args[0], 256, kHash};
                      });
  querier->on_address(device_chains::kPage.address,
                      [](const Args& args) -> osc::query::QueryResult {
                        auto offset = std::get<std::int32_t>(args[1]);
                        auto count = std::get<std::int32_t>(args[2]);
                        Args reply{args[0], offset, 256};
                        for (int i = offset; i < 256 && i < offset + count; ++i) {
                          Args device{std::string(120, 'd'), 0, 1, 0, ""};
                          reply.insert(reply.end(), device.begin(), device.end());
                        }
                        return reply;
                      });
  const ToolResult result = call(querier, 4, "get_device_chains", "{}");
  EXPECT_EQ(result.missing_reason,
            "model_output_limited: continue each track using next_device_offset; "
            "device_list_partial: continue each track using next_device_offset");
  EXPECT_LE(compact_bytes(result.value), model_output_limit_bytes);
  const auto& tracks = result.value["tracks"];
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0]["devices"].size(), 256u);
  const auto kept = tracks[3]["devices"].size();
  EXPECT_LT(kept, 256u);
  EXPECT_EQ(tracks[3]["next_device_offset"], kept);
  EXPECT_EQ(tracks[3]["truncated"], true);
  EXPECT_EQ(tracks[2]["devices"].size(), 256u);
  EXPECT_EQ(result.value["scope"].dump(), R"({"device_offset":0,"track":null})");
}

TEST(ClipsArm, TrimsClipsAndSaysHowToContinue) {
  auto querier = std::make_shared<ScriptedQuerier>();
  // 60 tracks of 16 slots, every slot a clip with a 120-character name.
  querier->on_address(clips::kFingerprint.address, [](const Args& args) -> osc::query::QueryResult {
    return Args{args[0], 16, kHash};
  });
  querier->on_address(clips::kMidiFlag.address, [](const Args& args) -> osc::query::QueryResult {
    return Args{args[0], 1};
  });
  querier->on_address(clips::kClipsPage.address, [](const Args& args) -> osc::query::QueryResult {
    Args reply{args[0], args[1], 16};
    for (int i = 0; i < 16; ++i) reply.push_back(std::string(120, 'c'));
    return reply;
  });
  const ToolResult result = call(querier, 60, "get_clips", "{}");
  EXPECT_EQ(result.missing_reason,
            "model_output_limited: continue each track using next_slot; "
            "session_slots_partial: continue each track from next_slot using track and start_slot");
  // The "next_slot" keys the trim adds were not in its base: the reserve covers them.
  EXPECT_LE(compact_bytes(result.value), model_output_bytes);
  const auto& last = result.value["tracks"][59];
  EXPECT_EQ(last["next_slot"], last["clips"].size());
  EXPECT_EQ(result.value["scope"].dump(), R"({"start_slot":0,"track":null})");
}

TEST(DeviceArms, WholeReadFailuresBecomeReasons) {
  struct Case {
    const char* tool;
    const char* args;
    std::function<void(ScriptedQuerier&)> script;
    const char* reason;
  };
  const char* kNoReply = "no_reply: the track or the path may not exist, or Live did not answer";
  const std::vector<Case> cases = {
      {"get_device_params", R"({"track":1,"path":[0]})", [](ScriptedQuerier&) {}, kNoReply},
      {"get_device_params", R"({"track":1,"path":[0]})",
       [](ScriptedQuerier& q) {
         q.on(device_params::kIdentity.address, Args{1, "0"}, Args{1, "0", "EQ", 4});
         q.on_address(device_params::kNames.address, [](const Args&) -> osc::query::QueryResult {
           return common::err(QueryError::failed("socket closed"));
         });
       },
       "transport_error: socket closed"},
      {"get_rack_contents", R"({"track":1,"path":[0]})", [](ScriptedQuerier&) {}, kNoReply},
      {"get_rack_contents", R"({"track":1,"path":[0]})",
       [](ScriptedQuerier& q) {
         q.on(rack_contents::kFingerprint.address, Args{1, "0"}, Args{1, "0", 2, kHash});
       },
       kNoReply},
      {"get_rack_contents", R"({"track":1,"path":[0]})",
       [](ScriptedQuerier& q) {
         q.on(rack_contents::kFingerprint.address, Args{1, "0"}, Args{1, "0", 2, kHash});
         q.on_address(rack_contents::kChainsRange.address,
                      [](const Args&) -> osc::query::QueryResult {
                        return common::err(QueryError::busy());
                      });
       },
       "busy"},
  };
  for (const auto& c : cases) {
    auto querier = std::make_shared<ScriptedQuerier>();
    c.script(*querier);
    const ToolResult result = call(querier, 3, c.tool, c.args);
    EXPECT_EQ(result.missing_reason, c.reason) << c.tool;
    EXPECT_TRUE(result.value.is_null()) << c.tool;
    EXPECT_FALSE(result.fresh) << c.tool;
  }
}

TEST(DeviceArms, AReadReasonKeepsTheValue) {
  auto querier = std::make_shared<ScriptedQuerier>();
  querier->on_sequence(device_params::kIdentity.address, Args{1, "0"},
                       {Args{1, "0", "EQ", 0}, Args{1, "0", "EQ", 1}});
  const ToolResult result = call(querier, 3, "get_device_params", R"({"track":1,"path":[0]})");
  EXPECT_EQ(result.missing_reason, "topology_changed");
  EXPECT_EQ(result.value.dump(),
            R"({"device":"«EQ»","next_offset":null,"params":[],"total":0,"truncated":false})");
  EXPECT_FALSE(result.fresh);
}

}  // namespace
}  // namespace tools
