/*
 * Pins which mixer replies the reader accepts and what it makes of malformed, failed or absent
 * ones. The decoder tests hand argument lists straight to `shown`, `decode_track` and
 * `decode_channel`, while the GetMixer tests run `read` against a scripted querier that answers by
 * address and arguments. Both draw on the same builders, whose replies are well formed until a
 * test spoils an element or the count. The expected JSON and reason strings are compared whole, so
 * a change in wording, key order or fencing shows up here.
 */
#include "tools/mixer/reader.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tools/testing/scripted_querier.hpp"

namespace tools::mixer {
namespace {

using osc::Args;
using osc::Nil;
using testing::QueryError;
using testing::run_on_threads;
using testing::ScriptedQuerier;
using namespace std::chrono_literals;

// A track_mixer reply with the given sends (level text, automation state).
Args track_reply(std::int32_t track, std::vector<std::pair<std::string, std::int32_t>> sends,
                 std::int32_t group = -1) {
  // These eight elements are the fixed head, and tests overwrite them by position: 2 is the volume
  // automation, 5 the output, 6 the group. The last one is taken from `sends`, so the length
  // always agrees with the count: three sends give 2 * 3 + 8 = 14 elements.
  Args reply{track, "-6.0 dB", 0, "C", 0, "Master", group, static_cast<std::int32_t>(sends.size())};
  for (auto& [level, state] : sends) {
    reply.push_back(level);
    reply.push_back(state);
  }
  return reply;
}

// One device record is five elements long; a block's length is checked against that step.
Args device(std::string name) {
  return Args{name, 0, 1, 2, name};
}

// `total` is passed separately from `devices` so that a test can make the two disagree, as a
// truncated or malformed block does.
Args channel_block(std::string name, std::int32_t total, std::vector<Args> devices) {
  Args block{std::move(name), "0.0 dB", 0, "C", 0, total};
  for (auto& d : devices) block.insert(block.end(), d.begin(), d.end());
  return block;
}

// A return's reply carries its echo and one more int32 before the channel block; the master's has
// no such head.
Args with_head(Args head, const Args& rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

TEST(Shown, TextAndAutomationState) {
  EXPECT_EQ(shown("1.0 dB", 0), (Shown{"1.0 dB", std::nullopt}));
  EXPECT_EQ(shown("1.0 dB", 1), (Shown{"1.0 dB", "automated"}));
  EXPECT_EQ(shown("1.0 dB", 2), (Shown{"1.0 dB", "overridden"}));
  EXPECT_EQ(shown("1.0 dB", 3), std::nullopt);
  EXPECT_EQ(shown("1.0 dB", -1), std::nullopt);
  // A bool is its own type in a reply, so `true` must not pass as the state 1.
  EXPECT_EQ(shown("1.0 dB", true), std::nullopt);
  EXPECT_EQ(shown(1.0f, 0), std::nullopt);
}

TEST(DecodeTrack, Table) {
  const std::vector<std::string> targets = {"«Reverb»"};
  struct Case {
    const char* what;
    Args reply;
    bool ok;
  };
  // The count element still says 3 after the pop, so 14 elements are due and 13 are there.
  Args thirteen = track_reply(2, {{"a", 0}, {"b", 0}, {"c", 0}});
  thirteen.pop_back();
  Args volume_state_3 = track_reply(2, {});
  volume_state_3[2] = 3;
  Args float_group = track_reply(2, {});
  // The value is whole, but its type is float; the decoder must go by type and not convert.
  float_group[6] = 1.0f;
  Args nil_output = track_reply(2, {});
  nil_output[5] = Nil{};
  const std::vector<Case> cases = {
      {"no sends", track_reply(2, {}), true},
      {"three sends, 14 elements", track_reply(2, {{"a", 0}, {"b", 1}, {"c", 2}}), true},
      {"three sends, 13 elements", thirteen, false},
      {"wrong echo", track_reply(3, {}), false},
      {"volume automation 3", volume_state_3, false},
      {"send automation 3", track_reply(2, {{"a", 3}}), false},
      {"group as a float", float_group, false},
      {"output as nil", nil_output, false},
      {"seven elements", Args{2, "a", 0, "b", 0, "c", -1}, false},
      {"negative send count", Args{2, "a", 0, "b", 0, "c", -1, -1}, false},
  };
  // Each case is decoded as track 2, which is why the reply built for track 3 fails on its echo
  // alone.
  for (const auto& c : cases)
    EXPECT_EQ(decode_track(c.reply, 2, targets).has_value(), c.ok) << c.what;
}

// Two sends meet a single target name: send 0 takes «Reverb» and send 1, past the end of the list,
// becomes "return 1".
TEST(DecodeTrack, FieldsSendTargetsAndGroup) {
  auto mix = decode_track(track_reply(4, {{"-inf dB", 1}, {"-12 dB", 0}}, 0), 4, {"«Reverb»"});
  ASSERT_TRUE(mix);
  // Track 0 can be a group, so zero must stay distinct from the negative values that mean no
  // group.
  EXPECT_EQ(mix->group_track, 0);
  EXPECT_EQ(mix->output, "«Master»");
  ASSERT_EQ(mix->sends.size(), 2u);
  EXPECT_EQ(mix->sends[0], (Send{"«Reverb»", "-inf dB", "automated"}));
  EXPECT_EQ(mix->sends[1], (Send{"return 1", "-12 dB", std::nullopt}));
  // The dump fixes the ascending key order and shows that an absent automation state leaves its
  // key out instead of writing null.
  EXPECT_EQ(
      to_json(*mix).dump(),
      R"({"group_track":0,"output":"«Master»","pan":"C","sends":[{"automation":"automated","level":"-inf dB","to":"«Reverb»"},{"level":"-12 dB","to":"return 1"}],"track":4,"volume":"-6.0 dB"})");

  auto ungrouped = decode_track(track_reply(4, {}, -1), 4, {});
  ASSERT_TRUE(ungrouped);
  EXPECT_FALSE(ungrouped->group_track);
  EXPECT_FALSE(to_json(*ungrouped).contains("group_track"));
  EXPECT_EQ(to_json(*ungrouped).dump(),
            R"({"output":"«Master»","pan":"C","sends":[],"track":4,"volume":"-6.0 dB"})");
}

// `truncated` carries two expectations: no value means the block must be rejected, and a value is
// the flag the decoded block must have.
TEST(DecodeChannel, DeviceListAndTruncation) {
  struct Case {
    const char* what;
    Args block;
    std::optional<bool> truncated;
  };
  // This record has the right length, so only its values can get it rejected.
  Args bad_device = channel_block("M", 1, {Args{"X", 2, 1, 0, "X"}});
  // Six head elements plus four are left, and four is not a whole record, even though the total of
  // 2 would allow for more devices.
  Args short_record = channel_block("M", 2, {device("A")});
  short_record.pop_back();
  const std::vector<Case> cases = {
      {"two of five", channel_block("Master", 5, {device("A"), device("B")}), true},
      {"all of two", channel_block("Master", 2, {device("A"), device("B")}), false},
      {"three listed, total two",
       channel_block("Master", 2, {device("A"), device("B"), device("C")}), std::nullopt},
      {"negative total", channel_block("Master", -1, {}), std::nullopt},
      {"a malformed device", bad_device, std::nullopt},
      {"a partial record", short_record, std::nullopt},
      {"five elements", Args{"M", "a", 0, "b", 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto mix = decode_channel(std::nullopt, c.block);
    // ASSERT leaves the test on a mismatch, so `*c.truncated` below is read only when it holds a
    // value.
    ASSERT_EQ(mix.has_value(), c.truncated.has_value()) << c.what;
    if (mix) {
      EXPECT_EQ(mix->truncated, *c.truncated) << c.what;
    }
  }
  // One device listed out of five sets `truncated`, while `total_devices` keeps the full 5. The
  // master has no index, so that key is missing from the JSON.
  auto master = decode_channel(std::nullopt, channel_block("Master", 5, {device("Limiter")}));
  ASSERT_TRUE(master);
  MixerMap map;
  map.master = *master;
  EXPECT_EQ(
      to_json(map).dump(),
      R"({"master":{"devices":["«Limiter»"],"name":"«Master»","pan":"C","total_devices":5,"truncated":true,"volume":"0.0 dB"},"returns":[],"tracks":[]})");
}

// A connector with `returns` returns (or an unreadable count) and `tracks` tracks.
std::shared_ptr<ScriptedQuerier> mixer_connector(std::optional<std::int32_t> returns,
                                                 std::int32_t tracks) {
  auto querier = std::make_shared<ScriptedQuerier>();
  // With no count given, nothing is scripted for this address, and the reader has to treat the
  // count as unread.
  if (returns) querier->on(kNumReturns.address, Args{}, Args{*returns});
  for (std::int32_t i = 0; i < returns.value_or(0); ++i)
    querier->on(kReturnMixer.address, Args{i},
                with_head(Args{i, 0}, channel_block("Return " + std::to_string(i), 0, {})));
  querier->on(kMasterMixer.address, Args{}, channel_block("Master", 1, {device("Limiter")}));
  // Each track has two sends however many returns there are, so tests can see how a send without a
  // known return is named.
  for (std::int32_t t = 0; t < tracks; ++t)
    querier->on(kTrackMixer.address, Args{t}, track_reply(t, {{"-3 dB", 0}, {"-6 dB", 0}}));
  return querier;
}

// A failed return must keep its place among the send targets; closing the gap would put a later
// return's name on the wrong send.
TEST(GetMixer, AReturnWithoutReplyIsNumberedInSends) {
  auto querier = mixer_connector(2, 3);
  // Scripting the same address and arguments again replaces the answer set up by
  // `mixer_connector`; several tests below rely on this.
  querier->on(kReturnMixer.address, Args{1}, common::err(QueryError::timeout()));
  auto map = run_on_threads(mixer::read(querier, 2s, {0, 3}), 4);
  ASSERT_EQ(map.returns.size(), 1u);
  EXPECT_EQ(map.returns[0].index, 0);
  EXPECT_EQ(map.returns_without_reply, (std::vector<std::int32_t>{1}));
  ASSERT_EQ(map.tracks.size(), 3u);
  EXPECT_EQ(map.tracks[2].sends[0].to, "«Return 0»");
  EXPECT_EQ(map.tracks[2].sends[1].to, "return 1");
  ASSERT_TRUE(map.master);
  EXPECT_EQ(map.master->devices, (std::vector<std::string>{"«Limiter»"}));
  EXPECT_EQ(reasons(map, 3, 3), "no_reply_for_returns: 1");
  // The caller's timeout has to reach every query, those for the returns and the master included.
  for (auto& call : querier->calls()) EXPECT_EQ(call.timeout, 2s);
}

// The counts tried are none at all, -1, 65 and the int32 maximum; the marker {-1} stands for each
// of them.
TEST(GetMixer, AnUnreadReturnCountStillReadsTracksAndMaster) {
  // A count past kMaxReturns would start one read per return on the
  // connector's say: it reads as no count at all.
  for (auto count : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{-1},
                     std::optional<std::int32_t>{kMaxReturns + 1},
                     std::optional<std::int32_t>{std::numeric_limits<std::int32_t>::max()}}) {
    auto querier = mixer_connector(std::nullopt, 2);
    if (count) querier->on(kNumReturns.address, Args{}, Args{*count});
    auto map = run_on_threads(mixer::read(querier, 2s, {0, 2}));
    EXPECT_TRUE(querier->calls_to(kReturnMixer.address).empty());
    EXPECT_EQ(map.returns_without_reply, (std::vector<std::int32_t>{-1}));
    ASSERT_EQ(map.tracks.size(), 2u);
    // No return names are known here, so both sends fall back to their numbers.
    EXPECT_EQ(map.tracks[0].sends[0].to, "return 0");
    EXPECT_EQ(map.tracks[0].sends[1].to, "return 1");
    EXPECT_EQ(reasons(map, 2, 2), "return_count_unread: returns and send targets are unknown");
  }
  // A usable count is exactly one int32: two elements, a float and an empty reply are each
  // refused. With no tracks to read, only the count matters.
  for (Args bad : {Args{2, 1}, Args{2.0f}, Args{}}) {
    auto querier = mixer_connector(std::nullopt, 0);
    querier->on(kNumReturns.address, Args{}, bad);
    auto map = run_on_threads(mixer::read(querier, 2s, {0, 0}));
    EXPECT_EQ(map.returns_without_reply, (std::vector<std::int32_t>{-1}));
  }
}

// The limit itself is allowed: 64 returns are all read, where the test above refuses 65.
TEST(GetMixer, ReadsUpToTheMostReturnsLiveCouldHave) {
  auto querier = mixer_connector(kMaxReturns, 1);
  auto map = run_on_threads(mixer::read(querier, 2s, {0, 1}), 4);
  EXPECT_EQ(map.returns.size(), static_cast<std::size_t>(kMaxReturns));
  EXPECT_TRUE(map.returns_without_reply.empty());
}

// A timeout (track 3), a wrong echo (track 7) and a malformed block (three devices for a total of
// two) all end up as "no reply", leaving 6 of the 8 tracks.
TEST(GetMixer, FailedTracksAndMasterAreNamedInOrder) {
  auto querier = mixer_connector(1, 8);
  querier->on(kTrackMixer.address, Args{3}, common::err(QueryError::timeout()));
  querier->on(kTrackMixer.address, Args{7}, track_reply(6, {}));  // wrong echo
  querier->on(kMasterMixer.address, Args{},
              channel_block("Master", 2, {device("A"), device("B"), device("C")}));
  auto map = run_on_threads(mixer::read(querier, 2s, {0, 8}), 4);
  EXPECT_EQ(map.tracks.size(), 6u);
  EXPECT_EQ(map.tracks_without_reply, (std::vector<std::int32_t>{3, 7}));
  EXPECT_FALSE(map.master);
  // The set size of 600 is only an argument here; `reasons` takes the truncation from its two
  // counts, not from the map.
  EXPECT_EQ(reasons(map, 600, 8),
            "truncated_to_first_8_tracks: the set has 600; no_reply_for_tracks: 3, 7; "
            "no_reply_for_master");
  // A missing master is written as null, unlike absent optional fields, which are left out.
  EXPECT_TRUE(to_json(map)["master"].is_null());
}

// The range excludes its end, so {3, 4} reads track 3 alone. Counts of 1 and 1 mean that nothing
// was truncated, although the connector has ten tracks.
TEST(GetMixer, OneNamedTrack) {
  auto querier = mixer_connector(1, 10);
  auto map = run_on_threads(mixer::read(querier, 2s, {3, 4}));
  ASSERT_EQ(map.tracks.size(), 1u);
  EXPECT_EQ(map.tracks[0].track, 3);
  EXPECT_EQ(querier->calls_to(kTrackMixer.address).size(), 1u);
  EXPECT_EQ(map.returns.size(), 1u);
  EXPECT_EQ(reasons(map, 1, 1), std::nullopt);
}

}  // namespace
}  // namespace tools::mixer
