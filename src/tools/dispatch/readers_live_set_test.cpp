// The set readers end to end: execute_tool against the real connector on the
// fixture Live set (600 tracks; see tests/fixtures/README.md).

#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include "tools/device_chains/midi_effects.hpp"
#include "tools/testing/live_set.hpp"

namespace tools {
namespace {

using common::Json;
using testing::LiveSet;

// Repeats the text of reason::kNoReplyDevice instead of using the constant, so a change to what
// the model reads fails DeviceParameters until both agree.
constexpr const char* kNoReplyDevice =
    "no_reply: the track or the path may not exist, or Live did not answer";

bool starts_with(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->starts_with(prefix);
}
// An absent reason gives false, so EXPECT_FALSE(contains(...)) also passes when the call gave no
// reason.
bool contains(const std::optional<std::string>& text, const std::string& part) {
  return text && text->find(part) != std::string::npos;
}

// One set serves the whole suite, so whatever a test did to it would be seen by the tests after
// it.
class PlainSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_ = new LiveSet(); }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }
  // A fatal failure here makes gtest skip the test body, so no tool is called on a set that is not
  // ready.
  void SetUp() override { ASSERT_TRUE(set_->ready()); }
  static LiveSet* set_;
};
LiveSet* PlainSet::set_ = nullptr;

TEST_F(PlainSet, MixerOfOneTrackNamesItsSendTargets) {
  const ToolResult result = set_->call("get_mixer", R"({"track":1})");
  EXPECT_EQ(result.missing_reason, std::nullopt);
  // ASSERT rather than EXPECT, so that the test stops before [0] is taken from an empty list.
  ASSERT_EQ(result.value["tracks"].size(), 1u);
  const Json& track = result.value["tracks"][0];
  EXPECT_EQ(track["output"], "«Sends Only»");
  EXPECT_EQ(track["volume_automation"], "automated");
  EXPECT_EQ(track["pan_automation"], "overridden");
  EXPECT_EQ(track["sends"][0]["to"], "«Reverb Hall»");
  EXPECT_EQ(track["sends"][1]["to"], "«Delay 🌊»");
  EXPECT_EQ(result.value["returns"][1]["devices"][1], "«Low Cut» (EQ Eight) [off]");
  EXPECT_EQ(result.value["master"]["devices"].size(), 2u);
}

TEST_F(PlainSet, MixerOfAllTracksReadsTheFirst512) {
  const ToolResult result = set_->call("get_mixer", "{}");
  EXPECT_TRUE(starts_with(result.missing_reason, "truncated_to_first_512_tracks: the set has 600"))
      << result.missing_reason.value_or("");
  // Being cut to 512 tracks must not look like a failed read: a no_reply part would mean that some
  // of the tracks asked for did not answer.
  EXPECT_FALSE(contains(result.missing_reason, "no_reply"));
  EXPECT_EQ(result.value["tracks"].size(), 512u);
  // With no track missing, position and track number agree; ASlowTrackLeavesTheOthersIntact shows
  // them drifting apart.
  EXPECT_EQ(result.value["tracks"][5]["track"], 5);
  EXPECT_EQ(result.value["tracks"][3]["group_track"], 5);
  EXPECT_EQ(result.value["returns"].size(), 2u);
}

TEST_F(PlainSet, SessionClips) {
  const ToolResult one = set_->call("get_clips", R"({"track":1})");
  EXPECT_EQ(one.missing_reason, std::nullopt);
  // Comparing the dump pins the whole object, so an added key would fail too. Slot 1 shows only as
  // a gap between slots 0 and 2, while total_slots still counts 8.
  EXPECT_EQ(
      one.value["tracks"][0].dump(),
      R"({"clips":[{"name":"«Long Run 🎹»","slot":0},{"name":"«Shifted»","slot":2},{"name":"«Unlooped»","slot":3}],"midi":true,"total_slots":8,"track":1})");
  // The call named no start_slot, yet the scope states the offset used, here 0.
  EXPECT_EQ(one.value["scope"].dump(), R"({"start_slot":0,"track":1})");

  const ToolResult all = set_->call("get_clips", "{}");
  EXPECT_EQ(all.missing_reason, "truncated_to_first_512_tracks: the set has 600");
  EXPECT_EQ(all.value["tracks"].size(), 512u);
  // Without a track argument the scope holds an explicit null, which tells a call over all tracks
  // from a call for one.
  EXPECT_TRUE(all.value["scope"]["track"].is_null());
  EXPECT_EQ(all.value["tracks"][3]["midi"], false);
}

TEST_F(PlainSet, DeviceChainsPageUpTo256Devices) {
  const ToolResult track1 = set_->call("get_device_chains", R"({"track":1})");
  EXPECT_EQ(track1.missing_reason, std::nullopt);
  EXPECT_EQ(track1.value["tracks"][0]["devices"],
            Json::parse(R"(["«Arpeggiator» [midi effect]","«Chord» [midi effect] [off]",
                            "«Bass» (Operator) [instrument] [off]","«Scale» [midi effect]"])"));

  // Track 8 holds 300 devices and a page ends at 256 (kMaxDevicesPerTrack), so the first page
  // points to offset 256 and the second brings the other 300 - 256 = 44.
  const ToolResult first = set_->call("get_device_chains", R"({"track":8})");
  EXPECT_EQ(first.missing_reason,
            "device_list_partial: continue each track using next_device_offset");
  EXPECT_EQ(first.value["tracks"][0]["devices"].size(), 256u);
  EXPECT_EQ(first.value["tracks"][0]["next_device_offset"], 256);
  EXPECT_EQ(first.value["tracks"][0]["total_devices"], 300);

  const ToolResult rest = set_->call("get_device_chains", R"({"track":8,"device_offset":256})");
  EXPECT_EQ(rest.missing_reason, std::nullopt);
  EXPECT_EQ(rest.value["tracks"][0]["devices"].size(), 44u);
  EXPECT_EQ(rest.value["tracks"][0]["devices"][0], "«Utility 256 with a longer name»");
  // A null next offset marks the last page, and it goes with the absent reason above: the partial
  // note is joined only while a track's list goes on.
  EXPECT_TRUE(rest.value["tracks"][0]["next_device_offset"].is_null());

  const ToolResult all = set_->call("get_device_chains", "{}");
  // Only the start is compared, because notes on how to read on may follow: track 8 alone has more
  // devices than one page takes.
  EXPECT_TRUE(starts_with(all.missing_reason, "truncated_to_first_512_tracks: the set has 600"));
  EXPECT_EQ(all.value["tracks"].size(), 512u);
  EXPECT_TRUE(all.value["missing"].empty());
}

TEST_F(PlainSet, MidiEffectsBeforeTheInstrument) {
  // Copies the handle out under a guard that ends with this statement, so the link is not held
  // locked while the test waits for the coroutine.
  QuerierHandle engine = *set_->context().link->lock().value();
  // The coroutine runs on the set's own runtime while get() blocks the test thread; an exception
  // from it would be rethrown here.
  auto effects =
      asio::co_spawn(set_->runtime().executor(),
                     device_chains::midi_effects_before_instrument(engine, 1), asio::use_future)
          .get();
  ASSERT_TRUE(effects);
  // Track 1 holds Arpeggiator, Chord (off), Bass and Scale. Chord is left out as switched off and
  // Scale as it follows the instrument; Bass ends the list although it is off itself.
  EXPECT_EQ(*effects, std::vector<std::string>{"«Arpeggiator» [midi effect]"});
}

TEST_F(PlainSet, DeviceParameters) {
  const ToolResult first = set_->call("get_device_params", R"({"track":2,"path":[1]})");
  EXPECT_EQ(first.missing_reason, std::nullopt);
  EXPECT_EQ(first.value["device"], "«Wavetable 300»");
  EXPECT_EQ(first.value["total"], 300);
  EXPECT_EQ(first.value["params"].size(), 256u);
  EXPECT_EQ(first.value["truncated"], true);
  EXPECT_EQ(first.value["next_offset"], 256);
  EXPECT_EQ(first.value["params"][0]["name"], "«Device On»");

  const ToolResult rest = set_->call("get_device_params", R"({"track":2,"path":[1],"offset":256})");
  EXPECT_EQ(rest.value["params"].size(), 44u);
  // The index counts within the device, not within the page: the first entry of the second page is
  // 256.
  EXPECT_EQ(rest.value["params"][0]["index"], 256);
  EXPECT_EQ(rest.value["truncated"], false);

  // A path that leads nowhere shows up as a missing reply, which is why the text names several
  // causes and the value is null.
  const ToolResult absent = set_->call("get_device_params", R"({"track":2,"path":[7]})");
  EXPECT_EQ(absent.missing_reason, kNoReplyDevice);
  EXPECT_TRUE(absent.value.is_null());
}

TEST_F(PlainSet, RackContents) {
  const ToolResult drums = set_->call("get_rack_contents", R"({"track":0,"path":[0]})");
  EXPECT_EQ(drums.missing_reason, std::nullopt);
  EXPECT_EQ(drums.value["chains"].size(), 40u);
  EXPECT_EQ(drums.value["total_chains"], 40);
  EXPECT_EQ(drums.value["is_rack"], true);
  EXPECT_EQ(drums.value["truncated"], false);
  const Json& kick = drums.value["chains"][0];
  EXPECT_EQ(kick["note_name"], "C1");
  EXPECT_EQ(kick["sample_name"], "«kick 01.wav»");
  EXPECT_EQ(drums.value["chains"][1]["soloed"], true);
  EXPECT_EQ(drums.value["chains"][2]["muted"], true);
  // A chain without a note lacks the key altogether, so readers must test for it rather than
  // compare with null.
  EXPECT_FALSE(drums.value["chains"][3].contains("note"));

  const ToolResult nested = set_->call("get_rack_contents", R"({"track":2,"path":[0,0,0]})");
  EXPECT_EQ(nested.value["chains"][0]["devices"][0], "«Deepest Rack» (Audio Effect Rack) [rack]");

  // Path [1] is the Wavetable device of DeviceParameters. A device that is no rack still gets an
  // answer, with is_rack false and no chains.
  const ToolResult not_a_rack = set_->call("get_rack_contents", R"({"track":2,"path":[1]})");
  EXPECT_EQ(not_a_rack.value["is_rack"], false);
  EXPECT_EQ(not_a_rack.value["chains"].size(), 0u);
}

// Hooks on the connector: replies dropped, delayed or too large for one
// datagram, and the set changed in the middle of a read.
constexpr const char* kHooks = R"({
  "replies": [
    {"address": "/live/return/get/num_returns", "action": "drop"},
    {"address": "/live/kelvara/get/track_mixer", "match": [3], "action": "delay", "delay_ms": 3000},
    {"address": "/live/device/get/parameters/value_string_range", "match": [2, "1", 0],
     "action": "oversize", "times": 1}
  ],
  "changes": [
    {"address": "/live/kelvara/get/device_chain", "match": [8], "after": 1,
     "ops": [{"op": "remove", "target": "tracks/8/devices/0"}]},
    {"address": "/live/kelvara/get/rack/chains_range", "match": [0, "0"], "after": 1,
     "ops": [{"op": "remove", "target": "tracks/0/devices/0/chains/39"}]},
    {"address": "/live/device/get/parameters/name_range", "match": [1, "2"], "after": 1,
     "ops": [{"op": "set", "target": "tracks/1/devices/2/name", "value": "Bass 2"}]},
    {"address": "/live/kelvara/get/session/clips", "match": [1], "after": 1,
     "ops": [{"op": "set", "target": "tracks/1/clip_slots/2/clip/name", "value": "Moved"}]}
  ]
})";

// The reads whose replies the hooks drop or hold back past the tool's limit:
// each is asked once, with the tool's own limit.
testing::ReplyWaits hooked_waits() {
  using osc::testing::query_of;
  // The three queries mirror the "replies" entries of kHooks by address and match, so the two
  // lists must change together. The 3000 ms delay outlasts kQueryTimeout of 2 s. The oversize hook
  // has "times" 1, hence the_first(1, ...): a later read of that window is no longer held to the
  // short limit.
  return {testing::kPatientReplyLimit,
          osc::testing::any_of({
              query_of("/live/return/get/num_returns", {}),
              query_of("/live/kelvara/get/track_mixer", {std::int32_t{3}}),
              osc::testing::the_first(
                  1, query_of("/live/device/get/parameters/value_string_range",
                              {std::int32_t{2}, std::string("1"), std::int32_t{0}})),
          })};
}

// The set is shared and the hooks change it for good, so a test that reads an address listed under
// "changes" can use up the change ChangesDuringAReadAreNeverAnswered waits for.
class HookedSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_ = new LiveSet(kHooks, "", "5", hooked_waits()); }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(set_->ready()); }
  static LiveSet* set_;
};
LiveSet* HookedSet::set_ = nullptr;

TEST_F(HookedSet, AnUnreadReturnCountNumbersTheSendTargets) {
  const ToolResult result = set_->call("get_mixer", R"({"track":1})");
  EXPECT_EQ(result.missing_reason, "return_count_unread: returns and send targets are unknown");
  // Without the return count the names cannot be looked up, so each target falls back to its
  // number; PlainSet gets «Reverb Hall» for this same send.
  EXPECT_EQ(result.value["tracks"][0]["sends"][0]["to"], "return 0");
  EXPECT_EQ(result.value["tracks"][0]["sends"][1]["to"], "return 1");
  EXPECT_TRUE(result.value["returns"].empty());
  EXPECT_EQ(result.value["master"]["name"], "«Master»");
}

TEST_F(HookedSet, ASlowTrackLeavesTheOthersIntact) {
  const ToolResult result = set_->call("get_mixer", "{}");
  // The parts are joined with "; " in a fixed order: the cut to 512, the tracks without reply,
  // then the returns.
  EXPECT_EQ(result.missing_reason,
            "truncated_to_first_512_tracks: the set has 600; no_reply_for_tracks: 3; "
            "return_count_unread: returns and send targets are unknown");
  EXPECT_EQ(result.value["tracks"].size(), 511u);
  EXPECT_EQ(result.value["tracks"][2]["track"], 2);
  // Track 3 is left out rather than filled with a blank, so 512 - 1 = 511 entries remain and
  // position 3 holds track 4. Entries must be matched by "track", not by position.
  EXPECT_EQ(result.value["tracks"][3]["track"], 4);
}

TEST_F(HookedSet, AWindowTooLargeForOneDatagramIsHalved) {
  const ToolResult result = set_->call("get_device_params", R"({"track":2,"path":[1]})");
  EXPECT_EQ(result.missing_reason, std::nullopt);
  ASSERT_EQ(result.value["params"].size(), 256u);
  // The window starting at 0 is the one made too large. Consecutive indexes from 0 to 255 prove
  // that its smaller parts were put together without a gap, a repeat or a swap.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(result.value["params"][i]["index"], i);
}

TEST_F(HookedSet, ChangesDuringAReadAreNeverAnswered) {
  // The hook removes a device after the first reply, between two pages of the 300. Pages from
  // before and after would not fit together, so the whole track is dropped and listed as missing.
  // Tools for a range of tracks report a change this way; those for one device answer
  // topology_changed.
  const ToolResult chain = set_->call("get_device_chains", R"({"track":8})");
  EXPECT_EQ(chain.missing_reason, "no_reply_for_tracks: 8");
  EXPECT_TRUE(chain.value["tracks"].empty());
  EXPECT_EQ(chain.value["missing"], Json::array({8}));

  const ToolResult rack = set_->call("get_rack_contents", R"({"track":0,"path":[0]})");
  EXPECT_EQ(rack.missing_reason, "topology_changed");
  EXPECT_TRUE(rack.value["chains"].empty());
  // The total is still the 40 from before the hook removed chain 39, although no chains are handed
  // out.
  EXPECT_EQ(rack.value["total_chains"], 40);
  EXPECT_EQ(rack.value["truncated"], false);

  // Here only the device's name changes, which is enough to discard the parameters already read.
  const ToolResult params = set_->call("get_device_params", R"({"track":1,"path":[2]})");
  EXPECT_EQ(params.missing_reason, "topology_changed");
  EXPECT_TRUE(params.value["params"].empty());

  const ToolResult clips = set_->call("get_clips", R"({"track":1})");
  EXPECT_EQ(clips.missing_reason, "no_reply_for_tracks: 1");
  EXPECT_EQ(clips.value["missing"], Json::array({1}));

  // Once the set stands still again, the same reads answer.
  EXPECT_EQ(set_->call("get_device_chains", R"({"track":8})").value["tracks"][0]["total_devices"],
            299);
  // The rename has been made by now and does not come again, so this read sees one state from
  // start to end.
  EXPECT_EQ(set_->call("get_clips", R"({"track":1})").missing_reason, std::nullopt);
}

}  // namespace
}  // namespace tools
