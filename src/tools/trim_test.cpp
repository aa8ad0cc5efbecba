/*
 * Tests the cuts that bring mixer, clip, device chain, arrangement and note results within the
 * model's limits. Helpers pad records to exact byte sizes, so a test can place an element one byte
 * either side of the budget. Typed records and JSON values are both tried, since either form has
 * to be cut by the same rule and report where the cut fell.
 */
#include "tools/trim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tools/device_chains/records.hpp"
#include "tools/trim_budget.hpp"

// Records shaped like the mixer, session clip and arrangement readers' own, measured the
// same way (their compact JSON in declared order).
namespace trim_fixture {

struct TrackMix {
  std::int32_t track = 0;
  std::string output;
};
// The returns are not cut: they count towards the base and leave less for the tracks.
struct MixerMap {
  std::vector<TrackMix> tracks;
  std::vector<std::string> returns;
};
common::OrderedJson to_record_json(const TrackMix& mix) {
  return {{"track", mix.track}, {"output", mix.output}};
}
common::OrderedJson to_record_json(const MixerMap& map) {
  common::OrderedJson tracks = common::OrderedJson::array();
  for (const auto& track : map.tracks) tracks.push_back(to_record_json(track));
  return {{"tracks", tracks}, {"returns", map.returns}};
}

struct Clip {
  std::int32_t slot = 0;
  std::string name;
};
struct TrackClips {
  std::int32_t track = 0;
  std::vector<Clip> clips;
  std::optional<std::int32_t> next_slot;
};
struct ClipMap {
  std::vector<TrackClips> tracks;
  std::vector<std::int32_t> missing;
};
common::OrderedJson to_record_json(const Clip& clip) {
  return {{"slot", clip.slot}, {"name", clip.name}};
}
common::OrderedJson to_record_json(const ClipMap& map) {
  common::OrderedJson tracks = common::OrderedJson::array();
  for (const auto& track : map.tracks) {
    common::OrderedJson clips = common::OrderedJson::array();
    for (const auto& clip : track.clips) clips.push_back(to_record_json(clip));
    common::OrderedJson out = {{"track", track.track}, {"clips", clips}};
    // Written only when set, so a track that was not cut has no such key in its text.
    if (track.next_slot) out["next_slot"] = *track.next_slot;
    tracks.push_back(out);
  }
  return {{"tracks", tracks}, {"missing", map.missing}};
}

struct ArrangementClip {
  std::int32_t index = 0;
  double start_beats = 0;
};
struct TrackArrangement {
  std::int32_t track = 0;
  std::vector<ArrangementClip> clips;
  bool truncated = false;
  // Index of the first omitted clip, taken from the clip's own index and not from its position in
  // the list.
  std::optional<std::uint64_t> next_clip_index;
  bool changed = false;
};

}  // namespace trim_fixture

namespace tools {
namespace {

using common::Json;
using trim_fixture::Clip;
using trim_fixture::ClipMap;
using trim_fixture::MixerMap;
using trim_fixture::TrackClips;
using trim_fixture::TrackMix;

// A string that makes `record` measure exactly `size` bytes once put in
// through `set`.
template <class Record, class Set>
void pad_to(Record& record, std::size_t size, Set set) {
  set(record, "");
  // The size with an empty text, quotes already counted. Each x adds one byte because it needs no
  // escape, so size - empty of them land exactly on size.
  const std::size_t empty = trim_detail::record_size(record);
  // Below the empty size the subtraction would wrap to an enormous string length.
  ASSERT_GE(size, empty);
  set(record, std::string(size - empty, 'x'));
  ASSERT_EQ(trim_detail::record_size(record), size);
}

TrackMix mix_of_size(std::int32_t track, std::size_t size) {
  TrackMix mix{track, ""};
  pad_to(mix, size, [](TrackMix& m, std::string text) { m.output = std::move(text); });
  return mix;
}

Clip clip_of_size(std::int32_t slot, std::size_t size) {
  Clip clip{slot, ""};
  pad_to(clip, size, [](Clip& c, std::string text) { c.name = std::move(text); });
  return clip;
}

TEST(TrimMeasure, CompactJsonBytesWithJsonEscapes) {
  // quote 2 bytes, control character 6 ("\u0001"), é its two UTF-8 bytes
  EXPECT_EQ(compact_string_size("a\"\x01\xC3\xA9"), 2u + 1 + 2 + 6 + 2);
  EXPECT_EQ(compact_size(Json::parse(R"({ "b": [1, 2], "a": "x" })")), 19u);
  EXPECT_EQ(model_budget(0), 106'496u);
  EXPECT_EQ(model_budget(106'496), 0u);
  EXPECT_EQ(model_budget(106'497), 0u);
}

TEST(TrimMeasure, ElementOfExactlyTheRemainingBudgetDoesNotFit) {
  ByteBudget exact(100);
  EXPECT_FALSE(exact.take(100));
  EXPECT_EQ(exact.remaining(), 100u);
  // 99 plus one for the comma leaves 0, where even a size of 0 is refused.
  EXPECT_TRUE(exact.take(99));
  EXPECT_EQ(exact.remaining(), 0u);
  EXPECT_FALSE(exact.take(0));
}

TEST(MixerTrim, BoundaryOfTheFirstTrack) {
  MixerMap empty_map;
  const std::size_t budget = model_budget(trim_detail::record_size(empty_map));
  struct Case {
    std::size_t first_size;
    std::optional<std::int64_t> first_left_out;
    std::size_t kept;
  };
  // With b as the budget and 50 bytes for the second track: b does not fit at all; b - 1 leaves 0;
  // b - 51 leaves 50, which is not more than 50; b - 52 leaves 51, so both stay and nothing is
  // reported.
  for (const Case& c : {Case{budget, 0, 0}, Case{budget - 1, 1, 1}, Case{budget - 51, 1, 1},
                        Case{budget - 52, std::nullopt, 2}, Case{budget / 2, std::nullopt, 2}}) {
    MixerMap map;
    map.tracks = {mix_of_size(0, c.first_size), mix_of_size(1, 50)};
    EXPECT_EQ(trim_mixer_for_model(map), c.first_left_out) << c.first_size;
    EXPECT_EQ(map.tracks.size(), c.kept) << c.first_size;
  }
}

TEST(MixerTrim, StopsAtTheFirstTrackThatDoesNotFitEvenIfLaterOnesWould) {
  MixerMap map;
  map.returns = {"«A»"};
  // Five tracks take 5 × 20,001 = 100,005 bytes, leaving under 6,500. Track 5 needs 20,000 and
  // ends the cut; track 6 would fit but is dropped too, so the kept tracks stay a prefix without
  // gaps.
  for (std::int32_t track = 0; track < 5; ++track) map.tracks.push_back(mix_of_size(track, 20'000));
  map.tracks.push_back(mix_of_size(5, 20'000));
  map.tracks.push_back(mix_of_size(6, 30));
  EXPECT_EQ(trim_mixer_for_model(map), 5);
  ASSERT_EQ(map.tracks.size(), 5u);
  EXPECT_EQ(map.tracks.back().track, 4);
  EXPECT_EQ(map.returns.size(), 1u);
}

TEST(MixerTrim, JsonValueAndOversizedBase) {
  Json map = {{"tracks", {{{"track", 3}}, {{"track", 4}}}},
              {"returns", {{{"name", std::string(110'000, 'r')}}}},
              {"master", nullptr}};
  // The 110,000-byte name alone exceeds 106,496, so the budget is 0 and no track fits. The answer
  // is the first track's own number, 3, not its position 0.
  EXPECT_EQ(trim_mixer_for_model(map), 3);
  EXPECT_EQ(map["tracks"], Json::array());

  Json small = {{"tracks", {{{"track", 3}}}}, {"master", nullptr}};
  const Json before = small;
  EXPECT_EQ(trim_mixer_for_model(small), std::nullopt);
  EXPECT_EQ(small, before);

  Json no_tracks = {{"master", nullptr}};
  EXPECT_EQ(trim_mixer_for_model(no_tracks), std::nullopt);
  EXPECT_EQ(no_tracks, Json({{"master", nullptr}}));
}

TEST(ClipMapTrim, BudgetCarriesOverAndLaterTracksKeepSmallLeadingClips) {
  ClipMap map;
  map.tracks = {TrackClips{0, {}, std::nullopt}, TrackClips{1, {}, std::nullopt},
                TrackClips{2, {}, std::nullopt}};
  // Copied while the clip lists are empty, because the budget is measured with those lists taken
  // out.
  ClipMap empty = map;
  const std::size_t budget = model_budget(trim_detail::record_size(empty));
  // Track 0 takes all but 2,000 bytes (two clips, each with its comma).
  const std::size_t first = (budget - 2'000) / 2 - 1;
  // The second clip absorbs the odd byte lost by the division. With a budget of 10,001, first is
  // 3,999 and second 4,000; with their commas they take 8,001 and leave exactly 2,000.
  const std::size_t second = budget - 2'000 - 2 * (first + 1) + first;
  map.tracks[0].clips = {clip_of_size(0, first), clip_of_size(4, second)};
  // Track 1 keeps two small clips, the third does not fit what is left.
  map.tracks[1].clips = {clip_of_size(1, 500), clip_of_size(2, 500), clip_of_size(7, 1'000),
                         clip_of_size(9, 30)};
  // Track 2 still keeps a clip smaller than the 998 bytes left.
  map.tracks[2].clips = {clip_of_size(0, 997), clip_of_size(1, 30)};

  // In track 1, 2,000 - 501 - 501 leaves 998, too little for 1,000, and the 30-byte clip after it
  // goes as well. Track 2 takes 997 plus the comma and leaves 0.
  EXPECT_TRUE(trim_clip_map_for_model(map));
  EXPECT_EQ(map.tracks[0].clips.size(), 2u);
  EXPECT_EQ(map.tracks[0].next_slot, std::nullopt);
  ASSERT_EQ(map.tracks[1].clips.size(), 2u);
  // Slot 7 is the first clip left out; slots need not be consecutive, so it cannot be derived from
  // the count kept.
  EXPECT_EQ(map.tracks[1].next_slot, 7);
  ASSERT_EQ(map.tracks[2].clips.size(), 1u);
  EXPECT_EQ(map.tracks[2].next_slot, 1);
}

TEST(ClipMapTrim, OversizedBaseEmptiesEveryTrackWithNextSlotAtItsFirstClip) {
  ClipMap map;
  // 30,000 entries of three digits and a comma come to about 120,000 bytes against 106,496, so the
  // budget is 0.
  map.missing.assign(30'000, 511);  // the base alone overflows the budget
  map.tracks = {TrackClips{0, {Clip{3, "a"}, Clip{5, "b"}}, std::nullopt},
                TrackClips{1, {}, std::nullopt}, TrackClips{2, {Clip{8, "c"}}, 40}};
  EXPECT_TRUE(trim_clip_map_for_model(map));
  EXPECT_TRUE(map.tracks[0].clips.empty());
  EXPECT_EQ(map.tracks[0].next_slot, 3);
  EXPECT_EQ(map.tracks[1].next_slot, std::nullopt);
  // The 40 it came with gives way to 8, the first clip now left out.
  EXPECT_EQ(map.tracks[2].next_slot, 8);
}

TEST(ClipMapTrim, NothingCutLeavesTheMapAlone) {
  Json map = {{"tracks", {{{"track", 0}, {"clips", {{{"slot", 2}, {"name", "«x»"}}}}}}},
              {"missing", Json::array()}};
  const Json before = map;
  EXPECT_FALSE(trim_clip_map_for_model(map));
  // Equality with the copy also shows that no next_slot key was added.
  EXPECT_EQ(map, before);
}

TEST(ClipMapTrim, JsonValueGetsNextSlot) {
  Json clips = Json::array();
  for (int slot = 0; slot < 200; ++slot) {
    // Each clip takes a little over 1,020 bytes with its comma, so roughly 104 of the 200 fit; the
    // bounds below leave room for small changes in the base.
    clips.push_back({{"slot", slot}, {"name", std::string(1'000, 'n')}});
  }
  Json map = {{"tracks", {{{"track", 0}, {"clips", clips}, {"total_slots", 200}}}}};
  EXPECT_TRUE(trim_clip_map_for_model(map));
  const auto kept = map["tracks"][0]["clips"].size();
  EXPECT_GT(kept, 90u);
  EXPECT_LT(kept, 200u);
  // Slots equal positions here, so the first omitted slot is the number kept.
  EXPECT_EQ(map["tracks"][0]["next_slot"], kept);
  EXPECT_LE(compact_size(map), model_output_limit_bytes);
}

TEST(ChainMapTrim, ReaderRecordsGetNextOffsetTruncatedAndMatchingFlags) {
  using device_chains::ChainMap;
  using device_chains::DeviceFlags;
  using device_chains::TrackChain;
  ChainMap map;
  TrackChain chain;
  chain.track = 2;
  chain.device_offset = 10;
  chain.total_devices = 400;
  for (int i = 0; i < 300; ++i) {
    // Each label is 419 bytes as a JSON string, 420 with its comma; 300 of them need 126,000 and
    // cannot fit.
    chain.devices.push_back("\u00ab" + std::string(400, 'd') + "\u00bb [instrument]");
    // Flags run parallel to devices, one per label, so a cut has to shorten both.
    chain.flags.push_back(DeviceFlags{1, true});
  }
  // The chain arrives truncated at 10 + 300 = 310; the cut has to pull the offset back to the
  // first device it drops.
  chain.next_device_offset = 310;
  chain.truncated = true;
  map.tracks = {chain};
  TrackChain small;
  small.track = 3;
  small.devices = {"\u00abEQ Eight\u00bb"};
  small.flags = {DeviceFlags{0, true}};
  small.total_devices = 1;
  map.tracks.push_back(small);

  EXPECT_TRUE(trim_chain_map_for_model(map));
  const TrackChain& cut = map.tracks[0];
  ASSERT_LT(cut.devices.size(), 300u);
  EXPECT_EQ(cut.flags.size(), cut.devices.size());
  EXPECT_EQ(cut.next_device_offset, 10 + cut.devices.size());
  EXPECT_TRUE(cut.truncated);
  // The small track fits in what is left after the cut.
  EXPECT_EQ(map.tracks[1].devices.size(), 1u);
  EXPECT_FALSE(map.tracks[1].truncated);
  EXPECT_LE(compact_size(device_chains::to_record_json(map)), model_output_limit_bytes);
}

TEST(ChainMapTrim, LabelsMeasureAsJsonStringsAtTheBoundary) {
  Json empty = {{"tracks", {{{"track", 0}, {"devices", Json::array()}, {"device_offset", 4}}}}};
  const std::size_t budget = model_budget(compact_size(empty));
  // A label of exactly the budget is refused and the offset stays 4; one byte less fits, leaves 0
  // for "next" and moves the offset to 5.
  for (const bool exact : {true, false}) {
    // Each quote inside the label costs two bytes.
    const std::size_t label_size = exact ? budget : budget - 1;
    std::string label = "\"\"";
    // The two quotes alone measure 6 bytes, two delimiters and two escaped pairs; each L then adds
    // one byte up to label_size.
    label += std::string(label_size - compact_string_size(label), 'L');
    ASSERT_EQ(compact_string_size(label), label_size);
    Json map = empty;
    map["tracks"][0]["devices"] = {label, "next"};
    EXPECT_TRUE(trim_chain_map_for_model(map));
    EXPECT_EQ(map["tracks"][0]["devices"].size(), exact ? 0u : 1u);
    EXPECT_EQ(map["tracks"][0]["next_device_offset"], exact ? 4 : 5);
    EXPECT_EQ(map["tracks"][0]["truncated"], true);
  }
}

// Builds a track whose clip indexes run on from first_index, so that index and list position can
// differ.
trim_fixture::TrackArrangement timeline(std::int32_t track, int clips, std::int32_t first_index) {
  trim_fixture::TrackArrangement out;
  out.track = track;
  for (int i = 0; i < clips; ++i) {
    trim_fixture::ArrangementClip clip;
    clip.index = first_index + i;
    out.clips.push_back(clip);
  }
  return out;
}

TEST(ArrangementTrim, FirstPlacementsOverAllTracks) {
  std::vector<trim_fixture::TrackArrangement> tracks = {timeline(0, 300, 0), timeline(1, 300, 48),
                                                        timeline(2, 0, 0), timeline(3, 5, 0)};
  // There are 300 + 300 + 0 + 5 = 605 placements against 512: track 0 keeps its 300, track 1 gets
  // the remaining 212, track 3 gets none, and 93 are omitted.
  const auto reason = trim_arrangement_for_model(tracks);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason,
            "model_output_truncated_to_first_512_arrangement_clips: omitted 93 later placements; "
            "narrow start_beats/end_beats or request a track with its next_clip_index as "
            "clip_offset");
  EXPECT_EQ(tracks[0].clips.size(), 300u);
  EXPECT_FALSE(tracks[0].truncated);
  EXPECT_EQ(tracks[1].clips.size(), 212u);
  EXPECT_TRUE(tracks[1].truncated);
  // Track 1 starts at index 48, so its first omitted clip is 260.
  EXPECT_EQ(tracks[1].next_clip_index, 48u + 212);
  // An empty track loses nothing and stays unmarked, though the limit was used up before it.
  EXPECT_FALSE(tracks[2].truncated);
  EXPECT_TRUE(tracks[3].clips.empty());
  EXPECT_TRUE(tracks[3].truncated);
  EXPECT_EQ(tracks[3].next_clip_index, 0u);
}

TEST(ArrangementTrim, ShapeCountsAndExactLimit) {
  // 600 placements are 88 over the limit; exactly 512, further down, gives no reason.
  std::vector<trim_fixture::TrackArrangement> two = {timeline(0, 300, 0), timeline(1, 300, 0)};
  const auto reason = trim_arrangement_for_model(two);
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("omitted 88 later placements"), std::string::npos);
  EXPECT_EQ(two[1].next_clip_index, 212u);

  std::vector<trim_fixture::TrackArrangement> exact = {timeline(0, 512, 0), timeline(1, 0, 0)};
  EXPECT_EQ(trim_arrangement_for_model(exact), std::nullopt);
  EXPECT_FALSE(exact[0].truncated);
}

TEST(ArrangementTrim, JsonTimelines) {
  Json clips = Json::array();
  // Indexes start at 7, so the first omitted clip, at position 512, has index 519.
  for (int i = 0; i < 520; ++i) clips.push_back({{"index", i + 7}});
  Json tracks = {{{"track", 0}, {"clips", clips}, {"truncated", false}, {"changed", false}}};
  EXPECT_TRUE(trim_arrangement_for_model(tracks));
  EXPECT_EQ(tracks[0]["clips"].size(), 512u);
  EXPECT_EQ(tracks[0]["next_clip_index"], 519);
  EXPECT_EQ(tracks[0]["truncated"], true);
}

TEST(NotesTrim, KeepsTheFirst1024) {
  std::vector<int> at_limit(1'024, 1);
  EXPECT_EQ(trim_notes_for_model(at_limit), std::nullopt);
  EXPECT_EQ(at_limit.size(), 1'024u);

  std::vector<int> over(1'025);
  // Each value equals its position, so a last value of 1,023 shows that the tail was cut and not
  // the head.
  for (int i = 0; i < 1'025; ++i) over[i] = i;
  EXPECT_EQ(trim_notes_for_model(over),
            "model_output_limited_to_1024_notes: omitted 1 later notes");
  ASSERT_EQ(over.size(), 1'024u);
  EXPECT_EQ(over.back(), 1'023);

  Json notes = Json::array();
  for (int i = 0; i < 2'000; ++i) notes.push_back({{"pitch", 60}});
  EXPECT_EQ(trim_notes_for_model(notes),
            "model_output_limited_to_1024_notes: omitted 976 later notes");
  EXPECT_EQ(notes.size(), 1'024u);

  // An object is not a list of notes, so there is no cut and no reason.
  Json not_a_list = {{"pitch", 60}};
  EXPECT_EQ(trim_notes_for_model(not_a_list), std::nullopt);
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

TEST(TrimOrderedJson, RecordsWrittenInDeclaredOrderTrimTheSameWay) {
  common::OrderedJson clips = common::OrderedJson::array();
  for (int slot = 0; slot < 200; ++slot) {
    clips.push_back({{"slot", slot}, {"name", std::string(1'000, 'n')}});
  }
  common::OrderedJson map = {{"tracks", {{{"track", 0}, {"clips", clips}}}},
                             {"missing", common::OrderedJson::array()}};
  // Reparsing sorts the keys but keeps the content, so both forms measure the same length and have
  // to be cut at the same clip.
  common::Json sorted = common::Json::parse(map.dump());
  EXPECT_TRUE(trim_clip_map_for_model(map));
  EXPECT_TRUE(trim_clip_map_for_model(sorted));
  EXPECT_EQ(map["tracks"][0]["next_slot"], sorted["tracks"][0]["next_slot"]);
  EXPECT_EQ(map["tracks"][0]["clips"].size(), sorted["tracks"][0]["clips"].size());
}

}  // namespace
}  // namespace tools
