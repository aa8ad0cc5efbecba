/*
 * Tests the clips reader from single replies up to a whole range of tracks. The decoders are
 * called directly with hand-built replies; the coroutines run against a scripted querier that
 * answers by address and arguments. Most read tests first install a healthy track and then replace
 * one reply, so that one deviation decides the outcome. The last test checks only the wording and
 * order of the reasons.
 */
#include "tools/clips/reader.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tools/testing/scripted_querier.hpp"

namespace tools::clips {
namespace {

using osc::Args;
using osc::Nil;
using testing::QueryError;
using testing::run_on_threads;
using testing::ScriptedQuerier;
using namespace std::chrono_literals;

// Has the 64 hex digits a fingerprint needs, so the installed replies decode.
const std::string kHash(64, 'c');

// Every reply is decoded as track 1 at the case's start; a case without clips is one that must be
// refused.
TEST(DecodeClipsPage, ShapeRules) {
  struct Case {
    const char* what;
    Args reply;
    std::int32_t start;
    std::optional<std::vector<Clip>> clips;
  };
  const std::vector<Case> cases = {
      {"names and nils", Args{1, 16, 19, "A", Nil{}, "B"}, 16,
       std::vector<Clip>{{16, "«A»"}, {18, "«B»"}}},
      {"no slots", Args{1, 0, 0}, 0, std::vector<Clip>{}},
      {"start past the end", Args{1, 40, 20}, 40, std::vector<Clip>{}},
      {"one entry too many", Args{1, 0, 2, "A", Nil{}, Nil{}}, 0, std::nullopt},
      {"one entry too few", Args{1, 0, 2, "A"}, 0, std::nullopt},
      {"an integer entry", Args{1, 0, 2, "A", 5}, 0, std::nullopt},
      {"wrong start echo", Args{1, 1, 2, "A"}, 0, std::nullopt},
      {"wrong track echo", Args{2, 0, 1, "A"}, 0, std::nullopt},
      {"negative total", Args{1, 0, -1}, 0, std::nullopt},
      {"two elements", Args{1, 0}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = decode_page(c.reply, 1, c.start);
    ASSERT_EQ(page.has_value(), c.clips.has_value()) << c.what;
    if (page) {
      EXPECT_EQ(page->clips, *c.clips) << c.what;
    }
  }
  // A total of 100 exceeds one page, so exactly 16 entries are expected, and nils count among them
  // although they produce no clips.
  Args full{1, 0, 100};
  for (int i = 0; i < 16; ++i) full.push_back(Nil{});
  auto page = decode_page(full, 1, 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->entries, 16u);
}

// The MIDI flag is a boolean, or an int where any value but 0 means true.
TEST(DecodeMidiFlag, BooleanOrAnyInt) {
  const std::pair<osc::Value, std::optional<bool>> cases[] = {
      {true, true},
      {false, false},
      {0, false},
      {1, true},
      {2, true},
      {7, true},
      {-1, true},
      {1.0f, std::nullopt},
      {Nil{}, std::nullopt},
      {"yes", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(decode_midi_flag(Args{3, cases[i].first}), cases[i].second) << "case " << i;
  }
  // The first element is not examined; a missing flag is unknown.
  EXPECT_EQ(decode_midi_flag(Args{"ignored", false}), false);
  // With a single element there is no flag to read at all.
  EXPECT_EQ(decode_midi_flag(Args{3}), std::nullopt);
}

// A track's session slots on the scripted connector; slot i holds "C{i}"
// when i is a multiple of 3, else nothing.
void install_track(ScriptedQuerier& querier, std::int32_t track, std::int32_t slots,
                   std::optional<Args> midi = Args{0, 1}) {
  querier.on(kFingerprint.address, Args{track}, Args{track, slots, kHash});
  if (midi) {
    Args flag = *midi;
    // The first element is overwritten with the track, so the 0 that callers put there is only a
    // placeholder.
    flag[0] = track;
    querier.on(kMidiFlag.address, Args{track}, flag);
  }
  // The handler echoes whichever track it is asked for, but its slot count is fixed at
  // installation.
  querier.on_address(kClipsPage.address, [slots](const Args& args) -> osc::query::QueryResult {
    auto track = std::get<std::int32_t>(args[0]);
    auto start = std::get<std::int32_t>(args[1]);
    Args reply{track, start, slots};
    for (std::int32_t i = start; i < slots && i < start + 16; ++i)
      reply.push_back(i % 3 == 0 ? osc::Value("C" + std::to_string(i)) : osc::Value(Nil{}));
    return reply;
  });
}

// Covers both ways the page loop ends: at the page limit, with a next slot, or at the end of the
// slots, without one.
TEST(ReadTrack, PageLimitsAndContinuation) {
  struct Case {
    const char* what;
    std::int32_t slots, start;
    std::uint32_t pages;
    std::size_t page_queries;
    std::optional<std::int32_t> next;
  };
  // One page of 40 slots stops at 16. The 2000 slots stop after 64 pages of 16, at 1024, while 40
  // slots need pages of 16, 16 and 8. No slots, or a start past the end, still cost one query, as
  // only the reply tells the total.
  const std::vector<Case> cases = {
      {"40 slots in a range read", 40, 0, 1, 1, 16},
      {"2000 slots of a named track", 2000, 0, 64, 64, 1024},
      {"40 slots of a named track", 40, 0, 64, 3, std::nullopt},
      {"no slots", 0, 0, 64, 1, std::nullopt},
      {"start past the end", 20, 40, 64, 1, std::nullopt},
      {"from slot 16", 40, 16, 64, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh querier for each case keeps the query count below to that case alone.
    ScriptedQuerier querier;
    install_track(querier, 2, c.slots);
    auto clips = run_on_threads(read_track(querier, 2, c.start, c.pages, 2s));
    ASSERT_TRUE(clips) << c.what;
    EXPECT_EQ(clips->total_slots, static_cast<std::uint64_t>(c.slots)) << c.what;
    EXPECT_EQ(clips->next_slot, c.next) << c.what;
    EXPECT_EQ(querier.calls_to(kClipsPage.address).size(), c.page_queries) << c.what;
    if (!clips->clips.empty()) {
      // Clips sit only on multiples of 3, so a page start added wrongly would tend to break this.
      EXPECT_EQ(clips->clips.front().slot % 3, 0) << c.what;
      EXPECT_GE(clips->clips.front().slot, c.start) << c.what;
    }
  }
}

TEST(ReadTrack, SlotNumbersFollowThePageStart) {
  ScriptedQuerier querier;
  install_track(querier, 0, 40);
  auto clips = run_on_threads(read_track(querier, 0, 16, 1, 2s));
  ASSERT_TRUE(clips);
  // Slots 18, 21, ... 30 of the page 16..31.
  EXPECT_EQ(clips->clips.front(), (Clip{18, "«C18»"}));
  // One page from 16 reaches 32, which is below the 40 slots, so reading can go on from there.
  EXPECT_EQ(clips->next_slot, 32);
}

TEST(ReadTrack, IncoherentReadsGiveNothingAndALaterFailedPageKeepsWhatWasRead) {
  {  // the fingerprint counts other slots than the pages
    ScriptedQuerier querier;
    install_track(querier, 0, 20);
    // The pages still report 20 slots, so the count of 21 alone makes the read fail.
    querier.on(kFingerprint.address, Args{0}, Args{0, 21, kHash});
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 64, 2s)));
  }
  {  // the fingerprint changes during the read
    ScriptedQuerier querier;
    install_track(querier, 0, 20);
    // Both fingerprints count 20 slots and only the hash differs, so the count check passes and
    // the final comparison must catch it.
    querier.on_sequence(kFingerprint.address, Args{0},
                        {Args{0, 20, kHash}, Args{0, 20, std::string(64, 'd')}});
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 64, 2s)));
  }
  {  // the second fingerprint does not answer
    ScriptedQuerier querier;
    install_track(querier, 0, 20);
    // The pages are read in full here, yet without a second fingerprint nothing shows that they
    // stayed unchanged.
    querier.on_sequence(kFingerprint.address, Args{0},
                        {Args{0, 20, kHash}, common::err(QueryError::timeout())});
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 64, 2s)));
  }
  {  // the total changes between pages
    ScriptedQuerier querier;
    install_track(querier, 0, 20);
    // A total of 21 from slot 16 calls for five entries, and five are given, so the page itself
    // decodes. It is refused only because the first page said 20.
    Args second{0, 16, 21, Nil{}, Nil{}, Nil{}, Nil{}, Nil{}};
    querier.on(kClipsPage.address, Args{0, 16, 16}, second);
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 64, 2s)));
  }
  {  // the first page fails
    ScriptedQuerier querier;
    install_track(querier, 0, 20);
    // No earlier page exists to keep, so the track yields nothing.
    querier.on(kClipsPage.address, Args{0, 0, 16}, common::err(QueryError::timeout()));
    EXPECT_FALSE(run_on_threads(read_track(querier, 0, 0, 64, 2s)));
  }
  {  // a later page is malformed
    ScriptedQuerier querier;
    install_track(querier, 0, 40);
    // The echoes are right, but a total of 40 calls for 16 entries and only one is present, which
    // is an integer besides.
    querier.on(kClipsPage.address, Args{0, 16, 16}, Args{0, 16, 40, 1});
    auto clips = run_on_threads(read_track(querier, 0, 0, 64, 2s));
    ASSERT_TRUE(clips);
    // The failed page began at 16, so a later read can resume there. The fingerprints still agree,
    // which is why the first page is kept.
    EXPECT_EQ(clips->next_slot, 16);
    // Slot 15 is the last multiple of 3 on the first page.
    EXPECT_EQ(clips->clips.back().slot, 15);
  }
}

TEST(GetClipsRange, MissingTracksAndUnknownMidiFlags) {
  auto querier = std::make_shared<ScriptedQuerier>();
  // One page handler serves every track: 20 slots each.
  install_track(*querier, 0, 20, Args{0, true});
  install_track(*querier, 1, 20, std::nullopt);    // the flag never answers
  install_track(*querier, 3, 20, Args{0, "yes"});  // a flag of the wrong type
  // Without its first fingerprint track 2 is missing altogether, and so it must not show up among
  // the unknown flags as well.
  querier->on(kFingerprint.address, Args{2}, common::err(QueryError::timeout()));
  // The range covers tracks 0 to 3 with one page each, so every track read stops at slot 16 of 20.
  auto map = run_on_threads(clips::read(querier, 2s, 0, 1, {0, 4}), 4);
  ASSERT_EQ(map.tracks.size(), 3u);
  EXPECT_EQ(map.tracks[0].midi, true);
  EXPECT_EQ(map.tracks[1].midi, std::nullopt);
  // Track 3 follows track 1 directly: a missing track leaves no gap in the list.
  EXPECT_EQ(map.tracks[2].track, 3);
  EXPECT_EQ(map.missing, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(map.midi_missing, (std::vector<std::int32_t>{1, 3}));
  // An unknown flag leaves the "midi" key out of the JSON instead of writing null or false.
  EXPECT_EQ(
      to_json(map.tracks[1]).dump(),
      R"({"clips":[{"name":"«C0»","slot":0},{"name":"«C3»","slot":3},{"name":"«C6»","slot":6},{"name":"«C9»","slot":9},{"name":"«C12»","slot":12},{"name":"«C15»","slot":15}],"next_slot":16,"total_slots":20,"track":1})");
  EXPECT_EQ(to_json(map.tracks[0]).dump().find("\"midi\":true") != std::string::npos, true);
}

TEST(ClipsReasons, TextsAndOrder) {
  // All tracks were read and both lists are empty, so there is no text at all, not an empty one.
  EXPECT_EQ(reasons(ClipMap{{}, {}, {}}, 1, 1), std::nullopt);
  EXPECT_EQ(reasons(ClipMap{{}, {}, {}}, 600, 512),
            "truncated_to_first_512_tracks: the set has 600");
  // All three parts apply: 512 of 600 tracks read, tracks 2 and 9 without a reply, and track 1
  // without a flag.
  EXPECT_EQ(reasons(ClipMap{{}, {2, 9}, {1}}, 600, 512),
            "truncated_to_first_512_tracks: the set has 600; no_reply_for_tracks: 2, 9; "
            "midi_flag_unavailable_for_tracks: 1 (their clips are listed, but whether the track "
            "is MIDI is unknown)");
}

}  // namespace
}  // namespace tools::clips
