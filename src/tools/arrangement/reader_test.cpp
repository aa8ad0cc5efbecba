/*
 * Tests the arrangement reader at three levels: decode_page on hand-built replies, read_track_from
 * on one track, and read on a range of tracks. The page helper builds replies with a three-element
 * header and eight elements per clip. Timeline plays the connector: it answers fingerprint and
 * page queries through ScriptedQuerier, and its fields switch on one failure or change at a time.
 * A Timeline counts the fingerprints it has sent, so a test that uses the second-fingerprint knobs
 * needs a fresh one for each read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "tools/arrangement/decode.hpp"
#include "tools/arrangement/reader.hpp"
#include "tools/testing/flag_cases.hpp"
#include "tools/testing/scripted_querier.hpp"

namespace tools::arrangement {
namespace {

using testing::reply;
using testing::run_to_end;
using testing::ScriptedQuerier;
using testing::timed_out;
using QueryResult = osc::query::QueryResult;

constexpr auto kTimeout = std::chrono::seconds(2);
// The two hashes have the same length and differ in content, so comparing them is what tells a
// changed timeline from an unchanged one.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'B');

// The eight elements of one clip: `index` beats long at beat 4 × index.
osc::Args clip_elements(int index, bool looping = false) {
  // Clips lie end to end: clip 2 runs from beat 8 to beat 12.
  const float start = 4.0f * static_cast<float>(index);
  // Clip 0 has an empty name, so pages that start at 0 also carry an unnamed clip. The flags mix
  // both accepted forms, a boolean for muted and an int for is_midi. The loop from 0 to 2 counts
  // only when `looping` is true.
  return {std::string(index == 0 ? "" : "clip"),
          start,
          start + 4.0f,
          false,
          std::int32_t{1},
          looping,
          0.0f,
          2.0f};
}

// `offset` goes into the header while `first` and `count` choose the clips, so a test can make the
// two disagree. A full page of 48 clips has 3 + 48 × 8 = 387 elements.
osc::Args page(std::int32_t track, std::int32_t offset, std::int32_t total, int first, int count) {
  osc::Args args{track, offset, total};
  for (int i = first; i < first + count; ++i) {
    const auto clip = clip_elements(i);
    args.insert(args.end(), clip.begin(), clip.end());
  }
  return args;
}

TEST(DecodePage, GivesIndicesFromTheOffsetAndFencesNames) {
  // Offset 10 of a total of 12 leaves exactly two clips, the number appended below.
  osc::Args reply{std::int32_t{2}, std::int32_t{10}, std::int32_t{12}};
  // The start is a float and the end a double; both must be read as numbers to give the length 3.5
  // - 1.0 = 2.5.
  const osc::Args first{std::string(""), 1.0f, 3.5, false, true, true, 0.0f, 2.0f};
  // Covers the int forms: start 8, muted 1 and is_midi 0. The last two elements are no numbers,
  // yet the page must decode, because loop ends are not read when looping is false.
  const osc::Args second{std::string("Lead\n»"), std::int32_t{8}, 9.0f,
                         std::int32_t{1},        std::int32_t{0}, false,
                         std::string("ignored"), osc::Nil{}};
  reply.insert(reply.end(), first.begin(), first.end());
  reply.insert(reply.end(), second.begin(), second.end());
  const auto decoded = decode_page(reply, 10);
  ASSERT_TRUE(decoded);
  // The first member of the pair is the total from the header, not the number of clips on the
  // page, which is 2.
  EXPECT_EQ(decoded->first, 12);
  const auto& clips = decoded->second;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].index, 10);
  EXPECT_FALSE(clips[0].name);
  EXPECT_EQ(clips[0].length_beats, 2.5);
  EXPECT_EQ(clips[0].loop_region, (LoopRegion{0.0, 2.0}));
  EXPECT_EQ(clips[1].index, 11);
  // The newline and the closing mark inside the name come out as a single space, so the name
  // cannot end its own fence early.
  EXPECT_EQ(clips[1].name, "«Lead »");
  EXPECT_TRUE(clips[1].muted);
  EXPECT_FALSE(clips[1].is_midi);
  EXPECT_FALSE(clips[1].loop_region);
}

TEST(DecodePage, RefusesEveryMalformedShape) {
  struct Case {
    const char* what;
    osc::Args reply;
    std::int32_t offset;
  };
  // One whole clip plus one stray element makes nine after the header. The total of 5 leaves room
  // for the clip, so the element count is what must refuse the page.
  osc::Args not_multiple = page(0, 0, 5, 0, 1);
  not_multiple.push_back(std::int32_t{0});
  // Start and end are both 4, so this also pins that a clip of length zero is refused, not just
  // one that runs backwards.
  osc::Args clip_backwards{std::int32_t{0},
                           std::int32_t{0},
                           std::int32_t{1},
                           std::string("x"),
                           4.0f,
                           4.0f,
                           false,
                           false,
                           false,
                           0.0f,
                           0.0f};
  // Looping has to be true here, since loop ends of 3 and 1 would otherwise go unread and the page
  // would pass.
  osc::Args loop_backwards{std::int32_t{0},
                           std::int32_t{0},
                           std::int32_t{1},
                           std::string("x"),
                           0.0f,
                           4.0f,
                           false,
                           false,
                           true,
                           3.0f,
                           1.0f};
  osc::Args flag_as_text{std::int32_t{0},
                         std::int32_t{0},
                         std::int32_t{1},
                         std::string("x"),
                         0.0f,
                         4.0f,
                         std::string("no"),
                         false,
                         false,
                         0.0f,
                         0.0f};
  // The last member is the offset that was asked for, which decode_page compares with the one in
  // the reply. For "more clips than the total leaves", a total of 5 at offset 4 leaves one clip
  // and the page carries two.
  const Case cases[] = {
      {"offset echo differs", page(0, 48, 100, 0, 1), 0},
      {"offset as float", osc::Args{std::int32_t{0}, 0.0f, std::int32_t{0}}, 0},
      {"negative total", osc::Args{std::int32_t{0}, std::int32_t{0}, std::int32_t{-1}}, 0},
      {"too short", osc::Args{std::int32_t{0}, std::int32_t{0}}, 0},
      {"not a multiple of 8", not_multiple, 0},
      {"more than 48 clips", page(0, 0, 100, 0, 49), 0},
      {"more clips than the total leaves", page(0, 4, 5, 0, 2), 4},
      {"clip end not after start", clip_backwards, 0},
      {"loop end before loop start", loop_backwards, 0},
      {"flag as text", flag_as_text, 0},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_page(c.reply, c.offset)) << c.what;
  EXPECT_TRUE(decode_page(page(0, 0, 100, 0, 48), 0)) << "48 clips is the most a page holds";
  // Here the reply is just the header, and a total less than the offset is still a valid answer.
  EXPECT_TRUE(decode_page(page(0, 200, 100, 0, 0), 200)) << "an offset past the total is empty";
}

// muted, is_midi and looping are each a boolean, or an int where any value but
// 0 means true; any other type refuses the page.
TEST(DecodePage, FlagsAreBooleansOrAnyInt) {
  const auto cases = testing::boolean_or_any_int_cases();
  // Positions count from the clip's name: 3 is muted, 4 is is_midi, 5 is looping.
  for (std::size_t position : {3u, 4u, 5u}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      osc::Args reply{std::int32_t{0}, std::int32_t{0}, std::int32_t{1}};
      // The loop from 1 to 3 is valid, so when position 5 reads as true the clip still decodes,
      // and a refusal can come only from the flag under test.
      osc::Args clip{std::string("x"), 0.0f, 4.0f, false, false, false, 1.0f, 3.0f};
      clip[position] = cases[i].value;
      reply.insert(reply.end(), clip.begin(), clip.end());
      const auto decoded = decode_page(reply, 0);
      // An ASSERT is needed because the lines below use the decoded value; a case without an
      // expected reading ends at the `continue`.
      ASSERT_EQ(decoded.has_value(), cases[i].read.has_value())
          << "element " << position << " case " << i;
      if (!decoded) continue;
      const ArrangementClip& read = decoded->second.at(0);
      // Looping has no field of its own in the decoded clip, so it is seen through the presence of
      // loop_region.
      const bool flag = position == 3   ? read.muted
                        : position == 4 ? read.is_midi
                                        : read.loop_region.has_value();
      EXPECT_EQ(flag, *cases[i].read) << "element " << position << " case " << i;
    }
  }
}

// A connector holding `total` clips on every track, with knobs to break it.
struct Timeline {
  std::int32_t total = 0;
  std::set<std::int32_t> failing_page_offsets;
  // Changes just the total reported at offsets above 0; the clips carried still follow `total`.
  std::optional<std::int32_t> total_from_second_page;  // the timeline grows mid-read
  bool second_fingerprint_differs = false;
  bool second_fingerprint_fails = false;
  std::set<std::int32_t> faulting_tracks;  // the query throws
  // One counter serves all tracks, so "second fingerprint" means any after the first one sent. The
  // two second_fingerprint knobs therefore fit a read of a single track.
  std::atomic<int> fingerprints_sent{0};

  QueryResult answer(const std::string& address, const osc::Args& args) {
    const auto track = std::get<std::int32_t>(args[0]);
    // Checked before the address, so a faulting track throws on whichever query comes first.
    if (faulting_tracks.count(track)) throw std::runtime_error("task fault");
    if (address == "/live/kelvara/get/arrangement/fingerprint") {
      // The value before the increment is used: 0 for the opening fingerprint, 1 for the closing
      // one of a single-track read.
      const int n = fingerprints_sent++;
      if (n > 0 && second_fingerprint_fails) return timed_out();
      const bool differs = n > 0 && second_fingerprint_differs;
      return reply({track, total, differs ? kHashB : kHashA});
    }
    const auto offset = std::get<std::int32_t>(args[1]);
    if (failing_page_offsets.count(offset)) return timed_out();
    const std::int32_t reported =
        offset > 0 && total_from_second_page ? *total_from_second_page : total;
    // With 100 clips, offset 96 gives 4. An offset at or past the end gives 0 instead of a
    // negative count.
    const int carried = std::clamp(total - offset, 0, 48);
    return reply(page(track, offset, reported, offset, carried));
  }
};

// The lambda holds the timeline by reference, so its fingerprint count carries over if the same
// Timeline is read again.
std::optional<TrackArrangement> read_one(Timeline& timeline, std::int32_t first_clip) {
  ScriptedQuerier engine(
      [&](const std::string& a, const osc::Args& x) { return timeline.answer(a, x); });
  return run_to_end(read_track_from(engine, kTimeout, 0, first_clip));
}

TEST(ReadTrackFrom, PagesThroughTheTimeline) {
  struct Case {
    const char* what;
    std::int32_t total;
    std::int32_t first_clip;
    std::size_t clips;
    bool truncated;
    std::optional<std::uint64_t> next;
  };
  // 100 clips come as 48 + 48 + 4. For 800 clips, 16 pages of 48 end at 768, which becomes the
  // next index. Starting at 48 leaves 752 clips, 15 full pages and one of 32, which just fits the
  // 16 pages.
  const Case cases[] = {
      {"no clips", 0, 0, 0, false, std::nullopt},
      {"100 clips in three pages", 100, 0, 100, false, std::nullopt},
      {"offset past the end", 10, 10, 0, false, std::nullopt},
      {"800 clips stop at 16 pages", 800, 0, 768, true, 768},
      {"800 clips from 48", 800, 48, 752, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Timeline timeline;
    timeline.total = c.total;
    const auto read = read_one(timeline, c.first_clip);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->clips.size(), c.clips) << c.what;
    EXPECT_EQ(read->truncated, c.truncated) << c.what;
    EXPECT_EQ(read->next_clip_index, c.next) << c.what;
    EXPECT_FALSE(read->changed) << c.what;
    if (!read->clips.empty()) {
      EXPECT_EQ(read->clips.front().index, c.first_clip) << c.what;
    }
  }
}

TEST(ReadTrackFrom, AFailedLaterPageTruncatesAFailedFirstOneLosesTheTrack) {
  Timeline later;
  later.total = 100;
  // The page at 48 times out after 48 clips have been read, so those stay and the reader names 48
  // as the place to continue.
  later.failing_page_offsets = {48};
  const auto read = read_one(later, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->clips.size(), 48u);
  EXPECT_TRUE(read->truncated);
  EXPECT_EQ(read->next_clip_index, 48u);

  Timeline first;
  first.total = 100;
  first.failing_page_offsets = {0};
  EXPECT_FALSE(read_one(first, 0));

  Timeline last_fingerprint;
  last_fingerprint.total = 5;
  last_fingerprint.second_fingerprint_fails = true;
  EXPECT_FALSE(read_one(last_fingerprint, 0));
}

TEST(ReadTrackFrom, AChangedTimelineIsMarked) {
  // When the closing fingerprint differs, the clips already read are all dropped. The result then
  // is neither truncated nor has a next index, as there is no kept part to continue from.
  Timeline fingerprints;
  fingerprints.total = 60;
  fingerprints.second_fingerprint_differs = true;
  const auto moved = read_one(fingerprints, 0);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->changed);
  EXPECT_TRUE(moved->clips.empty());
  EXPECT_FALSE(moved->truncated);
  EXPECT_FALSE(moved->next_clip_index);

  // Both fingerprints agree here, so the change is noticed from the page total alone, 70 after 60.
  // The first page was read under the old total and stays.
  Timeline grown;
  grown.total = 60;
  grown.total_from_second_page = 70;
  const auto read = read_one(grown, 0);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->changed);
  EXPECT_EQ(read->clips.size(), 48u) << "the page with the new total is dropped";
  EXPECT_TRUE(read->truncated);
  EXPECT_EQ(read->next_clip_index, 48u);
}

TEST(GetArrangementRange, KeepsTrackOrderAndListsFailedTracksAsMissing) {
  Timeline timeline;
  timeline.total = 3;
  // Track 1 throws rather than timing out, which checks that an exception in one task does not
  // lose the other tracks.
  timeline.faulting_tracks = {1};
  auto engine = std::make_shared<ScriptedQuerier>(
      [&](const std::string& a, const osc::Args& x) { return timeline.answer(a, x); });
  const auto map = run_to_end(arrangement::read(engine, kTimeout, 0, {0, 4}));
  // The result closes up around the lost track, so a position in `tracks` is not a track index:
  // position 1 holds track 2.
  ASSERT_EQ(map.tracks.size(), 3u);
  EXPECT_EQ(map.tracks[0].track, 0);
  EXPECT_EQ(map.tracks[1].track, 2);
  EXPECT_EQ(map.tracks[2].track, 3);
  EXPECT_EQ(map.missing, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(map.changed_tracks.empty());
  for (const auto& call : engine->calls()) EXPECT_EQ(call.timeout, kTimeout);
}

}  // namespace
}  // namespace tools::arrangement
