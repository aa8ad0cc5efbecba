/*
 * Feeds a mirror by hand and checks what read() and detail_result() make of it. The mirror and the
 * tests share one manual clock, whose steady time is passed as now; advancing it between puts
 * gives each entry a known age.
 */
#include "tools/track_detail/reader.hpp"

#include <gtest/gtest.h>

namespace tools::track_detail {
namespace {

using common::Json;
using namespace std::chrono_literals;

class TrackDetailReader : public ::testing::Test {
 protected:
  // Stores an entry under its first argument, the track index. The key is copied out before args
  // is moved into the delta, and args must not be empty because of front().
  void put(const std::string& address, std::vector<Json> args) {
    const std::vector<Json> key = {args.front()};
    mirror.ingest(deltas::mirror_key(address, key), deltas::Delta{address, std::move(args)});
  }
  // Declared before mirror, whose initializer uses it.
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  deltas::Coalescer mirror{clock};
};

TEST_F(TrackDetailReader, NothingMirroredIsNothing) {
  // The entry belongs to track 1, so asking for track 0 finds none of the six addresses.
  put("/live/track/get/name", {1, "Other"});
  EXPECT_FALSE(track_detail::read(mirror, 0, clock->steady_now()));
}

TEST_F(TrackDetailReader, OnlyTheNameGivesAFencedNameAndNulls) {
  // The closing mark inside the name must not end the fence early, and the line break must not
  // survive.
  put("/live/track/get/name", {2, "Lead»\nline"});
  clock->advance(3s);
  const auto read = track_detail::read(mirror, 2, clock->steady_now());
  ASSERT_TRUE(read);
  EXPECT_EQ(to_json(read->detail),
            common::parse(R"({"fader":null,"fader_db":null,"index":2,"mute":null,)"
                          R"("name":"«Lead line»","pan":null,"solo":null})")
                .value());
  EXPECT_EQ(read->age, 3s);
}

TEST_F(TrackDetailReader, ConvertsEachValueByItsType) {
  struct Case {
    std::vector<std::pair<std::string, Json>> stored;
    const char* expected;
  };
  // The first case has matching types; the second has six wrong types, which become null while the
  // read itself still succeeds; the third shows that the fader text is passed on unfenced.
  const Case cases[] = {
      {{{"volume", 1},
        {"panning", -0.5},
        {"mute", true},
        {"solo", false},
        {"volume_db", "-6.0 dB"}},
       R"({"fader":1.0,"fader_db":"-6.0 dB","index":0,"mute":true,"name":null,"pan":-0.5,"solo":false})"},
      {{{"mute", 1},
        {"solo", "yes"},
        {"name", 5},
        {"volume_db", 3},
        {"volume", "x"},
        {"panning", nullptr}},
       R"({"fader":null,"fader_db":null,"index":0,"mute":null,"name":null,"pan":null,"solo":null})"},
      {{{"volume_db", "a\tb»"}},
       R"({"fader":null,"fader_db":"a\tb»","index":0,"mute":null,"name":null,"pan":null,"solo":null})"},
  };
  for (const auto& c : cases) {
    // A new mirror per case keeps entries of the earlier cases out.
    deltas::Coalescer fresh_mirror{clock};
    for (const auto& [suffix, value] : c.stored) {
      const std::string address = "/live/track/get/" + suffix;
      fresh_mirror.ingest(deltas::mirror_key(address, std::vector<Json>{0}),
                          deltas::Delta{address, {0, value}});
    }
    const auto read = track_detail::read(fresh_mirror, 0, clock->steady_now());
    ASSERT_TRUE(read) << c.expected;
    EXPECT_EQ(to_json(read->detail), common::parse(c.expected).value());
  }
}

TEST_F(TrackDetailReader, AgeIsThatOfTheOldestValueFoundEvenWithoutAValue) {
  put("/live/track/get/name", {0, "Bass"});
  clock->advance(9900ms);
  put("/live/track/get/volume", {0, 0.5});
  put("/live/track/get/mute", {0});  // too short for a value, still counts for the age
  clock->advance(100ms);
  const auto read = track_detail::read(mirror, 0, clock->steady_now());
  ASSERT_TRUE(read);
  // The name was stored at 0 s, the others at 9.9 s, and now is 10 s: the oldest decides.
  EXPECT_EQ(read->age, 10s);
  EXPECT_EQ(read->detail.mute, std::nullopt);
  EXPECT_FALSE(detail_result(*read, 1'000'000).fresh);
  // A value stamped after `now` counts as age zero.
  EXPECT_EQ(track_detail::read(mirror, 0, clock->steady_now() - 20s)->age, 0s);
}

TEST(DetailResult, FreshUpToFourAndAHalfSeconds) {
  struct Case {
    std::chrono::nanoseconds age;
    bool fresh;
    std::uint64_t fresh_as_of;
  };
  // Whole milliseconds are subtracted from 100,000, so 4,600 ms and 999 µs gives 95,400, and 200 s
  // is more than there is, giving 0. Freshness is compared more finely: 1 ns past 4.5 s is stale.
  const Case cases[] = {
      {0ns, true, 100'000},
      {4500ms, true, 95'500},
      {4500ms + 1ns, false, 95'500},
      {4600ms + 999us, false, 95'400},
      {200s, false, 0},
  };
  for (const auto& c : cases) {
    TrackDetailRead read;
    read.detail.index = 1;
    read.age = c.age;
    const ToolResult result = detail_result(read, 100'000);
    EXPECT_EQ(result.fresh, c.fresh) << c.age.count();
    EXPECT_EQ(result.fresh_as_of, c.fresh_as_of) << c.age.count();
    EXPECT_EQ(result.queried_at, 100'000u);
    EXPECT_EQ(result.missing_reason, std::nullopt);
    EXPECT_EQ(result.value["index"], 1);
  }
}

}  // namespace
}  // namespace tools::track_detail
