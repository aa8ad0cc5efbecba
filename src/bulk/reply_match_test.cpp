/*
 * Checks the matching rules with tables of cases and short sequences of calls. The matching cases
 * build a set of ended reads and compare the whole ReplyMatch, and the history cases feed steps to
 * one LastReplies in order, recording each Write as a caller would. Times are fixed offsets from
 * kT0, so nothing waits and the edges of the time limit can be tested to the nanosecond.
 */
#include "bulk/reply_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bulk {
namespace {

using namespace std::chrono_literals;
using Kind = ReplyMatch::Kind;

constexpr common::SteadyTime kT0{};

// Every read gets the same send time, so only ranges and their order matter. A list longer than
// kEndedReadsMax would lose its first entries in add.
EndedReads ended_of(std::initializer_list<TrackRange> ranges) {
  EndedReads ended;
  for (const TrackRange& range : ranges) ended.add({range, kT0, 0});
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
    // The braces in the table below keep each list's backing array alive as long as the table
    // itself. A Case copied out of the table would not carry the array with it, so the loop takes
    // cases by reference.
    std::initializer_list<TrackRange> ended;
    ReplyMatch expected;
  };
  // With three fields per track, 331..662 implies 993 values just as 0..331 does, which sets up
  // the ambiguous cases. No range can imply 500, as it is not a multiple of three.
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

TEST(ReplyMatch, EndedReadsAreAwaitedAShortWhileAfterTheirSendOnceEach) {
  EndedReads ended;
  ended.add({{0, 331}, kT0, 0});
  ended.add({{331, 600}, kT0 + 2s, 0});
  ended.add({{0, 331}, kT0 + 4s, 1});  // read again, timed out again
  // Adding 0..331 a second time replaced its entry and moved it behind 331..600, so the order
  // follows the latest add and not the first one.
  EXPECT_EQ(std::vector<EndedRead>(ended.reads().begin(), ended.reads().end()),
            (std::vector<EndedRead>{{{331, 600}, kT0 + 2s, 0}, {{0, 331}, kT0 + 4s, 1}}));

  // The limit is inclusive: 331..600 is exactly kLateReplyLimit old here and stays, and one
  // nanosecond more drops it. By then 0..331, sent at 4 s, is only about 1.5 s old.
  ended.forget_old(kT0 + 2s + kLateReplyLimit);
  EXPECT_EQ(ended.reads().size(), 2u);
  ended.forget_old(kT0 + 2s + kLateReplyLimit + 1ns);
  ASSERT_EQ(ended.reads().size(), 1u);
  EXPECT_EQ(ended.reads()[0].range, (TrackRange{0, 331}));
  EXPECT_EQ(ended.find({0, 331})->sent_at, kT0 + 4s);
  EXPECT_EQ(ended.find({331, 600}), nullptr);

  ended.remove({0, 331});
  EXPECT_TRUE(ended.reads().empty());

  // Six one-track ranges go into four places, so 0..1 and 1..2 are pushed out and 2..3 becomes the
  // front. The list is empty beforehand, so no earlier entry disturbs the count.
  for (std::uint32_t i = 0; i < kEndedReadsMax + 2; ++i) ended.add({{i, i + 1}, kT0, 0});
  ASSERT_EQ(ended.reads().size(), kEndedReadsMax);
  EXPECT_EQ(ended.reads().front().range, (TrackRange{2, 3})) << "the oldest go first";
}

// While 0..331 may still answer late, a read of 331..662 would get a reply
// nothing tells apart from it; 662..700 is told apart by its length.
TEST(ReplyMatch, AnEndedReadHoldsBackEveryReadOfItsLength) {
  // One entry of 331 tracks blocks any range of 331 tracks, wherever it starts; 662..700 has 38
  // and may go out.
  const EndedReads ended = ended_of({{0, 331}});
  EXPECT_TRUE(ended.awaits_length_of({331, 662}));
  EXPECT_TRUE(ended.awaits_length_of({0, 331})) << "two reads of one range answer twice";
  EXPECT_FALSE(ended.awaits_length_of({662, 700}));
  EXPECT_FALSE(EndedReads{}.awaits_length_of({0, 331}));
}

TEST(ReplyMatch, FingerprintsTellValuesAndTheirTypesApart) {
  const osc::Args volumes{0.5f, 0.0f, -6.0f};
  EXPECT_EQ(reply_fingerprint(volumes), reply_fingerprint(osc::Args{0.5f, 0.0f, -6.0f}));
  // The variants differ in one value, in order, in type, in count or in text length. The 0.5
  // without a suffix is a double, equal in value to the float, and the integer 0 stands where
  // another row has false, so both need the type index in the hash.
  const osc::Args others[] = {
      {0.5f, 0.0f, -6.5f},
      {0.5f, -6.0f, 0.0f},
      {0.5, 0.0f, -6.0f},
      {0.5f, 0.0f},
      {std::string("Bass"), false, false},
      {std::string("Bas"), false, false},
      {std::string("Bass"), true, false},
      {std::string("Bass"), std::int32_t{0}, false},
      {},
  };
  // Each fingerprint joins the list, so later ones are compared with all the earlier ones and not
  // just with the volumes. The size printed on failure is the position of the colliding row,
  // counted from 1.
  std::vector<std::uint64_t> seen{reply_fingerprint(volumes)};
  for (const osc::Args& args : others) {
    const std::uint64_t fingerprint = reply_fingerprint(args);
    EXPECT_EQ(std::ranges::count(seen, fingerprint), 0) << "collides: " << seen.size();
    seen.push_back(fingerprint);
  }
}

// 0..331, 331..661 and 661..700 of a 700-track mixer, as the sweeps cut it;
// A, B, C, D stand for replies' values.
TEST(ReplyMatch, AnOlderReplyOfARangeIsHeldUntilTheRangesNextReadBringsItAgain) {
  constexpr TrackRange kFirst{0, 331}, kSecond{331, 661}, kLast{661, 700};
  // These go to judge directly as fingerprints, so the test does not depend on reply_fingerprint.
  constexpr std::uint64_t A = 1, B = 2, C = 3, D = 4;
  using Verdict = LastReplies::Verdict;
  // Gives the send time of the n-th read. judge only asks whether two send times differ, so the 2
  // s spacing itself has no effect.
  const auto read = [](int n) { return kT0 + n * 2s; };
  struct Step {
    TrackRange range;
    std::uint64_t values;
    common::SteadyTime read;
    Verdict expected;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // In the copy case, B written at read 2 clears the hold on A, so A at read 3 is held again. In
  // the case that goes back to older values, writing A at read 3 leaves the history as B, A, which
  // makes B the older reply at read 5.
  const Case cases[] = {
      {"a range never written has nothing to be told apart from",
       {{kFirst, A, read(0), Verdict::Write}, {kSecond, A, read(0), Verdict::Write}}},
      {"new values, or the range's last again",
       {{kSecond, B, read(0), Verdict::Write},
        {kSecond, C, read(1), Verdict::Write},
        {kSecond, C, read(2), Verdict::Write}}},
      {"a late copy of an older reply while the range is read again, then the read's own",
       {{kFirst, A, read(0), Verdict::Write},
        {kFirst, B, read(1), Verdict::Write},
        {kFirst, A, read(2), Verdict::Hold},
        {kFirst, B, read(2), Verdict::Write},
        {kFirst, A, read(3), Verdict::Hold}}},
      {"a second copy for the same read is held too",
       {{kFirst, A, read(0), Verdict::Write},
        {kFirst, B, read(1), Verdict::Write},
        {kFirst, A, read(2), Verdict::Hold},
        {kFirst, A, read(2), Verdict::Hold}}},
      {"the range really went back to older values: written on its next read",
       {{kFirst, A, read(0), Verdict::Write},
        {kFirst, B, read(1), Verdict::Write},
        {kFirst, A, read(2), Verdict::Hold},
        {kFirst, A, read(3), Verdict::Write},
        {kFirst, A, read(4), Verdict::Write},
        {kFirst, B, read(5), Verdict::Hold}}},
      // Two faders reset to their default in two chunks: each chunk now reads
      // as a third chunk that was all default all along. Ranges are never
      // held as repeats of one another, so both are written at once.
      {"two ranges come to hold a third range's values",
       {{kFirst, A, read(0), Verdict::Write},
        {kSecond, B, read(0), Verdict::Write},
        {kLast, C, read(0), Verdict::Write},
        {kFirst, C, read(1), Verdict::Write},
        {kSecond, C, read(1), Verdict::Write}}},
      {"each range keeps its own held reply",
       {{kFirst, A, read(0), Verdict::Write},
        {kFirst, B, read(1), Verdict::Write},
        {kSecond, C, read(1), Verdict::Write},
        {kSecond, D, read(2), Verdict::Write},
        {kFirst, A, read(3), Verdict::Hold},
        {kSecond, C, read(3), Verdict::Hold},
        {kFirst, A, read(4), Verdict::Write},
        {kSecond, C, read(4), Verdict::Write}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh history for each case, as steps build on one another within a case but must not leak
    // into the next.
    LastReplies last;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const Verdict verdict = last.judge(step.range, step.values, step.read);
      EXPECT_EQ(verdict, step.expected) << "step " << i;
      // judge does not store what it lets through, so without this call no later step would find a
      // history and every verdict would be Write.
      if (verdict == Verdict::Write) last.written(step.range, step.values);
    }
  }

  LastReplies last;
  last.written(kFirst, A);
  last.written(kFirst, B);
  EXPECT_EQ(last.judge(kFirst, A, read(2)), Verdict::Hold);
  last.clear();
  // The same call was held just before; clear drops the hold along with the fingerprints, so the
  // range counts as never written.
  EXPECT_EQ(last.judge(kFirst, A, read(2)), Verdict::Write) << "another track list";

  // Only the last few replies are remembered.
  for (std::uint64_t values = 10; values < 10 + kRecentRepliesPerRange + 1; ++values)
    last.written(kFirst, values);
  // Nine values, 10 to 18, were written and eight are kept: 10 has fallen out and reads as new,
  // while 11 is the oldest still remembered.
  EXPECT_EQ(last.judge(kFirst, 10, read(3)), Verdict::Write);
  EXPECT_EQ(last.judge(kFirst, 11, read(3)), Verdict::Hold);
}

}  // namespace
}  // namespace bulk
