#include "bulk/reply_match.hpp"

#include <gtest/gtest.h>

namespace bulk {
namespace {

using namespace std::chrono_literals;
using Kind = ReplyMatch::Kind;

constexpr common::SteadyTime kT0{};

EndedReads ended_of(std::initializer_list<TrackRange> ranges) {
  EndedReads ended;
  for (const TrackRange& range : ranges) ended.add(range, kT0);
  return ended;
}

// A 600-track set reads its mixer in 0..331 and 331..600 (993 and 807
// values); a 700-track set in 0..331, 331..662 and 662..700, the first two of
// one length.
TEST(ReplyMatch, ByLengthAgainstTheReadInFlightAndTheReadsThatTimedOut) {
  struct Case {
    std::string name;
    std::size_t values;
    std::optional<TrackRange> in_flight;
    std::initializer_list<TrackRange> ended;
    ReplyMatch expected;
  };
  const Case cases[] = {
      {"the reply of the read in flight",
       807,
       TrackRange{331, 600},
       {},
       {Kind::InFlight, {331, 600}}},
      {"a late reply while the next chunk is in flight",
       993,
       TrackRange{331, 600},
       {{0, 331}},
       {Kind::Ended, {0, 331}}},
      {"the reverse", 807, TrackRange{0, 331}, {{331, 600}}, {Kind::Ended, {331, 600}}},
      {"the in-flight read's own reply beside a timed-out one",
       807,
       TrackRange{331, 600},
       {{0, 331}},
       {Kind::InFlight, {331, 600}}},
      {"late, with nothing in flight",
       993,
       std::nullopt,
       {{0, 331}, {331, 600}},
       {Kind::Ended, {0, 331}}},
      {"a range read again: the in-flight read takes it",
       993,
       TrackRange{0, 331},
       {{0, 331}},
       {Kind::InFlight, {0, 331}}},
      {"two timed-out ranges of one length",
       993,
       std::nullopt,
       {{0, 331}, {331, 662}},
       {Kind::Ambiguous, {}}},
      {"a timed-out range and the in-flight one of one length",
       993,
       TrackRange{331, 662},
       {{0, 331}},
       {Kind::Ambiguous, {}}},
      {"a length no read implies", 500, TrackRange{331, 600}, {{0, 331}}, {Kind::NoRead, {}}},
      {"nothing to match", 993, std::nullopt, {}, {Kind::NoRead, {}}},
      {"an empty reply fits no range", 0, TrackRange{331, 600}, {{0, 331}}, {Kind::NoRead, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_reply(c.values, 3, c.in_flight, ended_of(c.ended)), c.expected);
  }
}

TEST(ReplyMatch, EndedReadsAreKeptAShortWhileOnceEach) {
  EndedReads ended;
  ended.add({0, 331}, kT0);
  ended.add({331, 600}, kT0 + 2s);
  ended.add({0, 331}, kT0 + 4s);  // read again, timed out again
  EXPECT_EQ(std::vector<EndedRead>(ended.reads().begin(), ended.reads().end()),
            (std::vector<EndedRead>{{{331, 600}, kT0 + 2s}, {{0, 331}, kT0 + 4s}}));

  ended.forget_old(kT0 + 2s + kEndedReadsKept);
  EXPECT_EQ(ended.reads().size(), 2u);
  ended.forget_old(kT0 + 2s + kEndedReadsKept + 1ns);
  ASSERT_EQ(ended.reads().size(), 1u);
  EXPECT_EQ(ended.reads()[0].range, (TrackRange{0, 331}));

  ended.remove({0, 331});
  EXPECT_TRUE(ended.reads().empty());

  for (std::uint32_t i = 0; i < kEndedReadsMax + 2; ++i) ended.add({i, i + 1}, kT0);
  ASSERT_EQ(ended.reads().size(), kEndedReadsMax);
  EXPECT_EQ(ended.reads().front().range, (TrackRange{2, 3})) << "the oldest go first";
}

}  // namespace
}  // namespace bulk
