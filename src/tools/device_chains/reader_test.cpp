/*
 * Tests the device chain code from a single record up to a read over several tracks. A scripted
 * querier plays the connector: handlers answer fingerprint and page requests, and a request
 * without a script counts as unanswered, which is how lost pages and silent tracks are set up. The
 * recorded calls then show which pages were asked for. The last tests cover the reason texts and
 * the MIDI effects ahead of an instrument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/device_chains/midi_effects.hpp"
#include "tools/device_chains/reader.hpp"
#include "tools/device_record.hpp"
#include "tools/reasons.hpp"
#include "tools/testing/scripted_querier.hpp"

namespace tools::device_chains {
namespace {

using osc::Args;
using osc::Nil;
using osc::Value;
using testing::run_on_threads;
using testing::ScriptedQuerier;
using namespace std::chrono_literals;

// Both have the 64 hex digits a fingerprint needs and differ in content, so two fingerprints can
// disagree.
const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'B');

// One device record as the connector sends it.
Args record(std::string name, Value rack, Value on, std::int32_t kind, std::string second) {
  // The rack and on flags are plain Values so that a test can put an int, a boolean, a float or
  // nil in their place.
  return Args{std::move(name), std::move(rack), std::move(on), kind, std::move(second)};
}

// Flattens a header and its records into one argument list, as a reply has no nesting.
Args joined(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The second name is shown in parentheses only when it adds something: if it is empty, equal to
// the first name, or becomes so once its quote marks are ignored, it is left out. A newline in the
// first name prints as a space, yet "Pad 1" still counts as different from "Pad\n1". Kinds 0 and 2
// get no mark, and [off] comes last.
TEST(DeviceLabel, MarksInFixedOrder) {
  struct Case {
    std::string name, second;
    bool rack, on;
    std::int32_t kind;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"Bass", "Operator", true, false, 1, "«Bass» (Operator) [rack] [instrument] [off]"},
      {"Operator", "Operator", false, true, 1, "«Operator» [instrument]"},
      {"Arp", "", false, true, 4, "«Arp» [midi effect]"},
      {"EQ Eight", "EQ Eight", false, true, 2, "«EQ Eight»"},
      {"Kit", "«»", true, true, 0, "«Kit» [rack]"},
      {"Pad\n1", "Pad 1", false, true, 0, "«Pad 1» (Pad 1)"},
      {"Lead", "«Lead»", false, true, 0, "«Lead»"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(device_label(c.name, c.rack, c.on, c.kind, c.second), c.label) << c.name;
}

// The other elements are strict about type as well: a float kind, a nil second name, an int name
// and a record of only four elements are each refused.
TEST(DecodeDevice, AcceptsIntAndBooleanFlagsOnly) {
  struct Case {
    Args record;
    bool ok;
  };
  const std::vector<Case> cases = {
      {record("A", 0, 1, 1, "A"), true},     {record("A", true, false, 4, "A"), true},
      {record("A", 2, 1, 1, "A"), false},    {record("A", 0, -1, 1, "A"), false},
      {record("A", 0.0f, 1, 1, "A"), false}, {Args{"A", 0, 1, 1.0f, "A"}, false},
      {Args{"A", 0, 1, 1, Nil{}}, false},    {Args{7, 0, 1, 1, "A"}, false},
      {Args{"A", 0, 1, 1}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(decode_device(cases[i].record).has_value(), cases[i].ok) << "case " << i;
  auto device = decode_device(record("Arp", true, true, 4, "Arpeggiator"));
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, (Device{"«Arp» (Arpeggiator) [rack] [midi effect]", 4, true}));
}

// The Rack and on flags are an int32 0 or 1, or a boolean; any other int, and
// any other type, makes the record malformed.
TEST(DecodeDevice, FlagsAreZeroOrOneOrBooleans) {
  const std::pair<Value, std::optional<bool>> cases[] = {
      {true, true},       {false, false},       {0, false},
      {1, true},          {2, std::nullopt},    {7, std::nullopt},
      {-1, std::nullopt}, {1.0f, std::nullopt}, {Nil{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [value, flag] = cases[i];
    // The value is tried in one flag position while the other holds a valid boolean, so a refusal
    // can only come from the value under test.
    const auto as_rack = decode_device(record("A", value, true, 0, "A"));
    const auto as_on = decode_device(record("A", false, value, 0, "A"));
    ASSERT_EQ(as_rack.has_value(), flag.has_value()) << "case " << i;
    ASSERT_EQ(as_on.has_value(), flag.has_value()) << "case " << i;
    if (!flag) continue;
    EXPECT_EQ(as_rack->label.ends_with("[rack]"), *flag) << "case " << i;
    EXPECT_EQ(as_on->on, *flag) << "case " << i;
  }
}

// Each reply is decoded as track 3, so a leading 3 is the right echo. `devices` is the expected
// count, or nothing when the page must be refused; one bad record is enough to refuse all of it.
TEST(DecodePage, ShapeRules) {
  const Args dev = record("D", 0, 1, 0, "D");
  struct Case {
    const char* what;
    Args reply;
    std::int64_t offset, count;
    std::optional<std::size_t> devices;
  };
  // In "more than the rest", offset 4 of 5 leaves one device, so two are too many although 256
  // were asked for. In "more than asked", the total would allow two, but the count of 1 does not.
  const std::vector<Case> cases = {
      {"two devices", joined({Args{3, 0, 2}, dev, dev}), 0, 256, 2},
      {"empty chain", Args{3, 0, 0}, 0, 256, 0},
      {"offset past end lists none", Args{3, 10, 4}, 10, 256, 0},
      {"offset past end listing one", joined({Args{3, 10, 4}, dev}), 10, 256, std::nullopt},
      {"wrong track echo", joined({Args{4, 0, 1}, dev}), 0, 256, std::nullopt},
      {"wrong offset echo", joined({Args{3, 1, 1}, dev}), 0, 256, std::nullopt},
      {"negative total", Args{3, 0, -1}, 0, 256, std::nullopt},
      {"float total", Args{3, 0, 1.0f}, 0, 256, std::nullopt},
      {"partial record", joined({Args{3, 0, 2}, dev, Args{"X"}}), 0, 256, std::nullopt},
      {"more than asked", joined({Args{3, 0, 5}, dev, dev}), 0, 1, std::nullopt},
      {"more than the rest", joined({Args{3, 4, 5}, dev, dev}), 4, 256, std::nullopt},
      {"flag of 2", joined({Args{3, 0, 1}, record("D", 2, 1, 0, "D")}), 0, 256, std::nullopt},
      {"too short", Args{3, 0}, 0, 256, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = decode_page(c.reply, 3, c.offset, c.count);
    ASSERT_EQ(page.has_value(), c.devices.has_value()) << c.what;
    if (page) {
      EXPECT_EQ(page->devices.size(), *c.devices) << c.what;
    }
  }
}

// A chain on the scripted connector: `per_page` caps every page's devices.
struct FakeChain {
  std::int32_t track;
  std::vector<Args> devices;
  // The default lies above the 256 devices a read asks for, so pages are cut short only where a
  // test lowers it.
  std::size_t per_page = 1000;

  // `fingerprint_count` makes the fingerprint claim a count that differs from the pages' total;
  // without it the two agree.
  void install(ScriptedQuerier& querier, std::optional<std::int32_t> fingerprint_count = {}) const {
    auto count = fingerprint_count.value_or(static_cast<std::int32_t>(devices.size()));
    querier.on(kFingerprint.address, Args{track}, Args{track, count, kHash});
    // The handler runs after `install` returns, when a temporary FakeChain is already gone, so it
    // captures a copy instead of `this`.
    auto copy = *this;
    querier.on_address(kPage.address, [copy](const Args& args) -> osc::query::QueryResult {
      if (std::get<std::int32_t>(args[0]) != copy.track)
        return common::err(testing::QueryError::timeout());
      auto offset = std::get<std::int32_t>(args[1]);
      auto count = std::get<std::int32_t>(args[2]);
      // The total is that of the whole chain, not of the page, which tells the reader whether to
      // ask for more.
      Args reply{copy.track, offset, static_cast<std::int32_t>(copy.devices.size())};
      // An offset at or past the end skips the loop and leaves a bare header, which decodes as a
      // page without devices.
      for (std::size_t i = offset, n = 0;
           i < copy.devices.size() && n < static_cast<std::size_t>(count) && n < copy.per_page;
           ++i, ++n)
        reply.insert(reply.end(), copy.devices[i].begin(), copy.devices[i].end());
      return reply;
    });
  }
};

// The second name is empty, so a label is just the quoted name, such as «D255» for device 255.
std::vector<Args> numbered_devices(int count) {
  std::vector<Args> devices;
  for (int i = 0; i < count; ++i) devices.push_back(record("D" + std::to_string(i), 0, 1, 0, ""));
  return devices;
}

// The pages hold 100, 100 and then 56 devices to reach the limit of 256. Each request asks only
// for what is still wanted, hence the counts 256, 156 and 56. The remaining 44 devices are left to
// a read from offset 256.
TEST(ReadTrack, PagesUpTo256DevicesAndSaysWhereToContinue) {
  ScriptedQuerier querier;
  FakeChain{1, numbered_devices(300), 100}.install(querier);
  auto chain = run_on_threads(read_track(querier, 1, 0, 256, 2s));
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->devices.size(), 256u);
  EXPECT_EQ(chain->devices[255], "«D255»");
  EXPECT_EQ(chain->total_devices, 300u);
  EXPECT_EQ(chain->next_device_offset, 256u);
  EXPECT_TRUE(chain->truncated);
  std::vector<Args> pages;
  for (auto& call : querier.calls_to(kPage.address)) pages.push_back(call.args);
  EXPECT_EQ(pages, (std::vector<Args>{Args{1, 0, 256}, Args{1, 100, 156}, Args{1, 200, 56}}));
  EXPECT_EQ(querier.calls_to(kFingerprint.address).size(), 2u);
  for (auto& call : querier.calls()) EXPECT_EQ(call.timeout, 2s);
}

// `next` is empty in each case because nothing lies beyond what was listed. Offset 9 in a chain of
// 5 is a good read with no devices, not a failure, and offset 256 of 300 leaves 44.
TEST(ReadTrack, EndsAndOffsets) {
  struct Case {
    const char* what;
    int devices;
    std::uint64_t offset;
    std::size_t listed;
    std::optional<std::uint64_t> next;
  };
  const std::vector<Case> cases = {
      {"offset past the end", 5, 9, 0, std::nullopt},
      {"empty chain", 0, 0, 0, std::nullopt},
      {"rest from an offset", 300, 256, 44, std::nullopt},
      {"whole short chain", 3, 0, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedQuerier querier;
    FakeChain{0, numbered_devices(c.devices)}.install(querier);
    auto chain = run_on_threads(read_track(querier, 0, c.offset, 256, 2s));
    ASSERT_TRUE(chain) << c.what;
    EXPECT_EQ(chain->devices.size(), c.listed) << c.what;
    EXPECT_EQ(chain->device_offset, c.offset) << c.what;
    EXPECT_EQ(chain->next_device_offset, c.next) << c.what;
    EXPECT_EQ(chain->truncated, c.next.has_value()) << c.what;
  }
}

// Each block makes the read end with nothing for a different cause, where a partial answer could
// mix two states of the chain or rest on no good page.
TEST(ReadTrack, NothingWhenTheChainIsNotCoherent) {
  {  // the fingerprint counts 5 devices, the pages 6
    ScriptedQuerier querier;
    FakeChain{0, numbered_devices(6)}.install(querier, 5);
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 256, 2s)));
  }
  {  // the chain changed between the two fingerprints
    ScriptedQuerier querier;
    FakeChain{0, numbered_devices(2)}.install(querier);
    // Both replies count 2 devices, so only the hash gives the change away.
    querier.on_sequence(kFingerprint.address, Args{0}, {Args{0, 2, kHash}, Args{0, 2, kOtherHash}});
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 256, 2s)));
  }
  {  // no fingerprint at all: no page is asked
    ScriptedQuerier querier;
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 256, 2s)));
    EXPECT_TRUE(querier.calls_to(kPage.address).empty());
  }
  {  // the first page is malformed
    ScriptedQuerier querier;
    querier.on(kFingerprint.address, Args{0}, Args{0, 1, kHash});
    // The on flag of 2 spoils the record and with it the page. No earlier page has set a total, so
    // there is nothing to return.
    querier.on(kPage.address, Args{0, 0, 256}, joined({Args{0, 0, 1}, record("D", 0, 2, 0, "")}));
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 256, 2s)));
  }
  {  // two pages report different totals
    ScriptedQuerier querier;
    querier.on(kFingerprint.address, Args{0}, Args{0, 2, kHash});
    // One device out of a claimed two makes the reader ask again from offset 1 for the 255 still
    // allowed; the total of 3 given there contradicts the first.
    querier.on(kPage.address, Args{0, 0, 256}, joined({Args{0, 0, 2}, record("D", 0, 1, 0, "")}));
    querier.on(kPage.address, Args{0, 1, 255}, joined({Args{0, 1, 3}, record("E", 0, 1, 0, "")}));
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 256, 2s)));
  }
}

// Unlike a bad first page, a later loss only shortens the result: the first page's total matches
// the fingerprint, and the closing fingerprint still agrees.
TEST(ReadTrack, ALaterPageThatFailsKeepsTheDevicesReadSoFar) {
  ScriptedQuerier querier;
  querier.on(kFingerprint.address, Args{0}, Args{0, 3, kHash});
  querier.on(kPage.address, Args{0, 0, 256},
             joined({Args{0, 0, 3}, record("A", 0, 1, 0, ""), record("B", 0, 1, 0, "")}));
  // The page from offset 2 never answers.
  auto chain = run_on_threads(read_track(querier, 0, 0, 256, 2s));
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->devices, (std::vector<std::string>{"«A»", "«B»"}));
  EXPECT_EQ(chain->next_device_offset, 2u);
  EXPECT_TRUE(chain->truncated);
}

// 2147483648 is one more than the largest int32. The fingerprint does answer here, so it is the
// offset check that ends the read, before a page is asked for.
TEST(ReadTrack, AnOffsetBeyondTheWireRangeGivesNothing) {
  ScriptedQuerier querier;
  FakeChain{0, numbered_devices(1)}.install(querier);
  EXPECT_FALSE(run_on_threads(read_track(querier, 0, 2147483648ull, 256, 2s)));
}

TEST(GetDeviceChainsRange, CollectsInTrackOrderAndListsMissingTracks) {
  auto querier = std::make_shared<ScriptedQuerier>();
  // One handler for both addresses serves tracks 0, 2 and 3; track 1 never answers.
  std::map<std::int32_t, std::vector<Args>> chains = {
      {0, numbered_devices(1)}, {2, numbered_devices(2)}, {3, numbered_devices(300)}};
  querier->on_address(kFingerprint.address, [chains](const Args& args) -> osc::query::QueryResult {
    auto track = std::get<std::int32_t>(args[0]);
    auto found = chains.find(track);
    if (found == chains.end()) return common::err(testing::QueryError::timeout());
    return Args{track, static_cast<std::int32_t>(found->second.size()), kHash};
  });
  querier->on_address(kPage.address, [chains](const Args& args) -> osc::query::QueryResult {
    auto track = std::get<std::int32_t>(args[0]);
    auto offset = std::get<std::int32_t>(args[1]);
    auto count = std::get<std::int32_t>(args[2]);
    // Track 1 does not get this far, because its fingerprint fails first; `at` therefore finds an
    // entry for each track that asks.
    const auto& devices = chains.at(track);
    Args reply{track, offset, static_cast<std::int32_t>(devices.size())};
    for (std::int32_t i = offset;
         i < static_cast<std::int32_t>(devices.size()) && i < offset + count; ++i)
      reply.insert(reply.end(), devices[i].begin(), devices[i].end());
    return reply;
  });
  // The range covers tracks 0 to 3. Their tasks may finish in any order, and the result must still
  // be in track order.
  auto map = run_on_threads(device_chains::read(querier, 2s, 0, 1000, {0, 4}), 4);
  ASSERT_EQ(map.tracks.size(), 3u);
  EXPECT_EQ(map.tracks[0].track, 0);
  EXPECT_EQ(map.tracks[1].track, 2);
  EXPECT_EQ(map.tracks[2].track, 3);
  EXPECT_EQ(map.tracks[2].devices.size(), 256u);  // the maximum is clamped to 256
  EXPECT_EQ(map.missing, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(map.flags_missing.empty());

  // Keys are dumped in alphabetical order. An absent `next_device_offset` is written as null here,
  // whereas the clip records leave absent fields out.
  auto json = to_json(map).dump();
  EXPECT_TRUE(json.starts_with(
      R"({"flags_missing":[],"missing":[1],"tracks":[{"device_offset":0,"devices":["«D0»"],"next_device_offset":null,"total_devices":1,"track":0,"truncated":false},)"))
      << json;
  EXPECT_EQ(
      to_json(map.tracks[0]).dump(),
      R"({"device_offset":0,"devices":["«D0»"],"next_device_offset":null,"total_devices":1,"track":0,"truncated":false})");
}

// Reading 512 of 600 tracks gives the truncation text, which comes before the list of silent
// tracks. With neither cause the answer is nothing, not an empty string.
TEST(DeviceChainsReasons, TextsAndOrder) {
  EXPECT_EQ(reasons(ChainMap{{}, {}, {}}, 10, 10), std::nullopt);
  EXPECT_EQ(reasons(ChainMap{{}, {}, {}}, 1, 1), std::nullopt);
  EXPECT_EQ(reasons(ChainMap{{}, {}, {}}, 600, 512),
            "truncated_to_first_512_tracks: the set has 600");
  EXPECT_EQ(reasons(ChainMap{{}, {3, 7}, {}}, 8, 8), "no_reply_for_tracks: 3, 7");
  EXPECT_EQ(reasons(ChainMap{{}, {0}, {}}, 600, 512),
            "truncated_to_first_512_tracks: the set has 600; no_reply_for_tracks: 0");
}

TEST(EffectsBeforeInstrument, OnlySwitchedOnEffectsBeforeTheFirstInstrument) {
  struct Case {
    const char* what;
    std::vector<DeviceFlags> flags;
    std::vector<std::string> effects;
  };
  const std::vector<std::string> labels = {"a", "b", "c", "d"};
  // In the first case `a` stays, `b` is off, and `c` is the instrument that ends the walk, so `d`
  // is not reached although it is an effect that is on.
  const std::vector<Case> cases = {
      {"arp on, chord off, instrument, scale",
       {{4, true}, {4, false}, {1, true}, {4, true}},
       {"a"}},
      {"instrument first", {{1, true}, {4, true}, {4, true}, {4, true}}, {}},
      {"audio chain", {{0, true}, {2, true}, {0, false}, {0, true}}, {}},
      {"no instrument: every device read",
       {{4, true}, {0, true}, {4, true}, {4, false}},
       {"a", "c"}},
      {"an instrument switched off still ends the walk",
       {{4, true}, {1, false}, {4, true}, {0, true}},
       {"a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(effects_before_instrument(labels, c.flags), c.effects) << c.what;
}

// The three outcomes must stay apart in the JSON: a failed read sets the unread key, a read that
// found no effects adds no key, and effects that were found are listed.
TEST(AddPreMidiEffects, KeysByOutcome) {
  common::Json result = common::Json::object();
  add_pre_midi_effects(result, std::nullopt);
  EXPECT_EQ(result.dump(), R"({"pre_midi_effects_unread":true})");
  result = common::Json::object();
  add_pre_midi_effects(result, std::vector<std::string>{});
  EXPECT_EQ(result.dump(), "{}");
  // The empty list left the object untouched, so it can be used again.
  add_pre_midi_effects(result, std::vector<std::string>{"«Arp» [midi effect]"});
  EXPECT_EQ(result.dump(), R"({"pre_midi_effects":["«Arp» [midi effect]"]})");
}

TEST(MidiEffectsBeforeInstrument, ReadsTheChainOfOneTrack) {
  auto querier = std::make_shared<ScriptedQuerier>();
  FakeChain{5,
            {record("MIDI Rack", 1, 1, 4, "MIDI Effect Rack"), record("Chord", 0, 0, 4, "Chord"),
             record("Operator", 0, 1, 1, "Operator"), record("Scale", 0, 1, 4, "Scale")}}
      .install(*querier);
  auto effects = run_on_threads(midi_effects_before_instrument(querier, 5));
  ASSERT_TRUE(effects);
  // Chord is switched off and Scale stands after the Operator instrument, which leaves the rack
  // alone.
  EXPECT_EQ(*effects,
            (std::vector<std::string>{"«MIDI Rack» (MIDI Effect Rack) [rack] [midi effect]"}));
  EXPECT_EQ(querier->calls_to(kPage.address).front().args, (Args{5, 0, 256}));

  // Without a script the fingerprint goes unanswered, the track counts as missing, and the answer
  // is nothing instead of an empty list.
  auto silent = std::make_shared<ScriptedQuerier>();
  EXPECT_EQ(run_on_threads(midi_effects_before_instrument(silent, 5)), std::nullopt);
}

}  // namespace
}  // namespace tools::device_chains
