/*
 * Runs plan_profile against a scripted connector and checks the steps or the reason that come
 * back. The helpers fit together: warped_clip has 8 beats over 176400 frames, slot gives the
 * target, and frames_reply repeats the question as the connector would, so a case can change one
 * detail and get its own reason.
 */
#include "tools/sample/frames.hpp"

#include <gtest/gtest.h>

#include "tools/testing/scripted_querier.hpp"

namespace tools::sample {
namespace {

using osc::Args;
using osc::Nil;
using testing::ScriptedQuerier;

SampleRead warped_clip() {
  SampleRead read;
  read.sample_rate = 44100;
  read.file_frames = 200000;
  read.warping = true;
  read.intervals = {{0, 8, 0, 176400}};
  read.settings = ClipSettings{};
  return read;
}

SampleTarget slot() {
  SampleTarget target;
  target.kind = TargetKind::session_clip;
  target.index = 3;
  return target;
}

// The connector's answer for beats 0 to 8, one beat every 22050 frames.
Args frames_reply(osc::Value length, std::vector<osc::Value> frames, std::string status = "ok") {
  // Track 1, kind 0, target "3" and the beat text must equal what plan() sends, or the decoder
  // calls the reply malformed.
  Args a{std::int32_t{1},
         std::int32_t{0},
         std::string("3"),
         std::string("0,1,2,3,4,5,6,7,8"),
         status,
         length,
         static_cast<std::int32_t>(frames.size())};
  a.insert(a.end(), frames.begin(), frames.end());
  return a;
}

std::vector<osc::Value> evenly() {
  std::vector<osc::Value> frames;
  for (int beat = 0; beat <= 8; ++beat) frames.push_back(22050.0 * beat);
  return frames;
}

// A null script stands for a connector that gives no reply.
Profile plan(ScriptedQuerier::Script script, SampleRead read = warped_clip()) {
  auto engine = std::make_shared<ScriptedQuerier>(std::move(script));
  return testing::run_to_end(plan_profile(engine, 1, slot(), std::move(read)));
}

TEST(PlanProfile, WarpedClipStepsFromBeatToBeat) {
  const Profile got = plan([](const std::string& address, const Args& args) {
    EXPECT_EQ(address, kFramesAddress);
    // Track, target kind, target text and beat text.
    EXPECT_EQ(args.size(), 4u);
    return testing::reply(frames_reply(200000.0, evenly()));
  });
  const auto& steps = std::get<Steps>(got);
  ASSERT_EQ(steps.segments.size(), 8u);
  // Beat 3 lies at 3 * 22050 = 66150 frames, 1.5 s, and the step runs to beat 4 at 88200.
  EXPECT_EQ(steps.segments[3], (Segment{3.0, 1.5, 66150, 88200}));
}

TEST(PlanProfile, ReasonsInsteadOfSteps) {
  auto with = [](Args reply) {
    return [reply](const std::string&, const Args&) { return testing::reply(reply); };
  };
  std::vector<osc::Value> gap = evenly();
  gap[4] = Nil{};
  std::vector<osc::Value> moved = evenly();
  // 3600 frames past the region's end at 176400, where the tolerance for beat 8 is about 1.04
  // frames.
  moved[8] = 180000.0;
  struct Case {
    const char* name;
    ScriptedQuerier::Script script;
    std::string reason;
  };
  // A nil length skips the length comparison, so those cases reach the check they name.
  const Case cases[] = {
      {"the file's length changed", with(frames_reply(200001.0, evenly())), "clip_changed"},
      {"a beat without a frame", with(frames_reply(Nil{}, gap)), "beats_unmapped"},
      {"the last beat no longer at the end", with(frames_reply(200000.0, moved)), "clip_changed"},
      {"the connector's word", with(frames_reply(Nil{}, {}, "not_warped")), "not_warped"},
      {"a count that does not match", with(frames_reply(Nil{}, {0.0})), "malformed_reply"},
      {"no reply", nullptr, "profile_unavailable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::get<Unavailable>(plan(c.script)).reason, c.reason) << c.name;
}

TEST(PlanProfile, TimeStepsAskNothing) {
  SampleRead unwarped = warped_clip();
  unwarped.warping = false;
  // With a null script a query would give profile_unavailable, so these results show that none was
  // made. 176400 / 22050 gives 8 half-second steps.
  EXPECT_EQ(std::get<Steps>(plan(nullptr, unwarped)).segments.size(), 8u);
  SampleRead short_region = warped_clip();
  // One second is under the two-second minimum, which is tested before warping.
  short_region.intervals = {{0, 1, 0, 44100}};
  EXPECT_EQ(std::get<Unavailable>(plan(nullptr, short_region)).reason, "region_too_short");
}

}  // namespace
}  // namespace tools::sample
