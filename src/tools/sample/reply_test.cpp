/*
 * Checks how arguments become a Call and how reply elements become a SampleRead or a SampleError.
 * clip_reply builds a well-formed clip reply, and the tests then spoil one part at a time, so a
 * refusal can be traced to that part. The Simpler test builds its own reply, because its settings
 * block is shorter and its interval limit lower.
 */
#include "tools/sample/reply.hpp"

#include <gtest/gtest.h>

namespace tools::sample {
namespace {

using common::Json;
using osc::Args;
using osc::Nil;

TEST(SampleCall, ArgumentsNameExactlyOneTarget) {
  // Covers the edges of index_of as well as the choice of target: 1.0 passes as a whole number,
  // 1.5 does not, and 2147483648 is one above the limit. The path [2, 0] is refused, while [2, 0,
  // 1] below parses and travels as "2.0.1".
  const std::pair<const char*, bool> table[] = {
      {R"({"track": 1, "slot": 0, "index": 2})", false},
      {R"({"track": 1})", false},
      {R"({"track": 1.0, "slot": 0.0})", true},
      {R"({"track": -1, "slot": 0})", false},
      {R"({"track": 2147483648, "slot": 0})", false},
      {R"({"track": 1, "slot": 0, "profile": "yes"})", false},
      {R"({"track": 1, "slot": 0, "profile": true})", true},
      {R"({"track": 1, "path": [2, 0]})", false},
      {R"({"track": 1, "index": 1.5})", false},
  };
  for (const auto& [text, valid] : table)
    EXPECT_EQ(sample_call(Json::parse(text)).has_value(), valid) << text;
  const auto simpler =
      sample_call(Json::parse(R"({"track": 3, "path": [2, 0, 1], "profile": true})"));
  ASSERT_TRUE(simpler);
  EXPECT_EQ(simpler->target.kind, TargetKind::simpler);
  EXPECT_EQ(simpler->target.wire(), "2.0.1");
  EXPECT_TRUE(simpler->profile);
  EXPECT_EQ(sample_call(Json::parse(R"({"track": 0, "index": 7})"))->target.wire(), "7");
}

// Thirteen leading elements, four per interval and eight clip settings. The track is fixed at 1,
// and the count element follows the vector's size, so the reply's length agrees with its count for
// whatever number of intervals is passed. Detune and muted are nil, to show that unknown values
// decode as empty.
Args clip_reply(std::int32_t kind, std::string wire, std::vector<std::array<double, 4>> intervals) {
  Args a{std::int32_t{1},
         kind,
         wire,
         std::string("ok"),
         std::string("/s/loop.wav"),
         44100.0,
         88200.0,
         true,
         std::int32_t{4},
         std::string("0.0 dB"),
         0.0f,
         Nil{},
         static_cast<std::int32_t>(intervals.size())};
  for (const auto& i : intervals) a.insert(a.end(), {i[0], i[1], i[2], i[3]});
  a.insert(a.end(), {true, Nil{}, 0.0, 0.0, 4.0, 16.0, 32.0, 120.0});
  return a;
}

TEST(SampleReply, Decodes) {
  SampleTarget slot;
  slot.kind = TargetKind::arrangement_clip;
  slot.index = 2;
  const Args good = clip_reply(1, "2", {{0, 4, 0, 88200}});
  // 13 + 4 + 8: the positions used by the flag test below rest on this size.
  ASSERT_EQ(good.size(), 25u);
  auto read = decode_reply(good, 1, slot);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->file_path, "/s/loop.wav");
  EXPECT_EQ(read->warp_mode, 4);
  EXPECT_FALSE(read->detune.has_value());
  ASSERT_EQ(read->intervals.size(), 1u);
  const auto& clip = std::get<ClipSettings>(read->settings);
  EXPECT_EQ(clip.looping, true);
  EXPECT_FALSE(clip.muted.has_value());
  EXPECT_EQ(clip.position->end, 32.0);

  const SampleError bad{SampleError::Kind::malformed, ""};
  // The next three replies differ from the request in a single echoed element, so the rest of the
  // reply would decode.
  EXPECT_EQ(decode_reply(clip_reply(0, "2", {{0, 4, 0, 88200}}), 1, slot).error(),
            bad);  // another kind
  EXPECT_EQ(decode_reply(clip_reply(1, "3", {{0, 4, 0, 88200}}), 1, slot).error(),
            bad);  // another target
  EXPECT_EQ(decode_reply(clip_reply(1, "2", {{0, 4, 0, 88200}}), 2, slot).error(),
            bad);  // another track
  EXPECT_EQ(decode_reply(clip_reply(1, "2", {{0, 4, 5, 5}}), 1, slot).error(),
            bad);  // an empty interval
  // The length is right for three intervals, 13 + 12 + 8 = 33, so it is the limit of two for a
  // clip that refuses this reply.
  EXPECT_EQ(
      decode_reply(clip_reply(1, "2", {{0, 4, 0, 1}, {0, 4, 0, 1}, {0, 4, 0, 1}}), 1, slot).error(),
      bad);
  // A trailing nil is enough to break the exact size, 26 elements instead of 25.
  Args longer = good;
  longer.push_back(Nil{});
  EXPECT_EQ(decode_reply(longer, 1, slot).error(), bad);
  // Both elements match the request, but with fewer than three the echo is incomplete.
  EXPECT_EQ(decode_reply(Args{std::int32_t{1}, std::int32_t{1}}, 1, slot).error(), bad);

  // Four elements suffice for a refusal: a known status word is returned before the sample's
  // elements are looked at.
  const Args empty{std::int32_t{1}, std::int32_t{1}, std::string("2"), std::string("empty_slot")};
  EXPECT_EQ(decode_reply(empty, 1, slot).error(),
            (SampleError{SampleError::Kind::reason, "empty_slot"}));
  EXPECT_EQ(decode_reply(empty, 1, slot).error().missing_reason(), "empty_slot");
  // A status outside the known words is not passed on as a reason.
  const Args odd{std::int32_t{1}, std::int32_t{1}, std::string("2"), std::string("maybe")};
  EXPECT_EQ(decode_reply(odd, 1, slot).error(), bad);
}

// warping, looping and muted are a boolean or nil; an int of any value, or a
// float, makes the reply malformed.
TEST(SampleReply, FlagsAreBooleansOrNil) {
  SampleTarget slot;
  slot.kind = TargetKind::session_clip;
  slot.index = 2;
  enum class Read { yes, no, unknown, malformed };
  const std::pair<osc::Value, Read> cases[] = {
      {true, Read::yes},
      {false, Read::no},
      {std::int32_t{0}, Read::malformed},
      {std::int32_t{1}, Read::malformed},
      {std::int32_t{2}, Read::malformed},
      {std::int32_t{7}, Read::malformed},
      {std::int32_t{-1}, Read::malformed},
      {1.0f, Read::malformed},
      {Nil{}, Read::unknown},
  };
  // With one interval the settings begin at 13 + 4 = 17, so looping is element 17 and muted 18.
  // Another interval count would move both.
  constexpr std::size_t kWarping = 7, kLooping = 17, kMuted = 18;  // one interval
  for (std::size_t position : {kWarping, kLooping, kMuted}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Built anew for each case, so that one changed flag is the sole difference from a good
      // reply.
      Args reply = clip_reply(0, "2", {{0, 4, 0, 88200}});
      reply[position] = cases[i].first;
      const auto read = decode_reply(reply, 1, slot);
      if (cases[i].second == Read::malformed) {
        EXPECT_EQ(read.error(), (SampleError{SampleError::Kind::malformed, ""}))
            << "element " << position << " case " << i;
        // A refused reply holds no SampleRead, so the checks below must be skipped.
        continue;
      }
      ASSERT_TRUE(read.ok()) << "element " << position << " case " << i;
      const auto& clip = std::get<ClipSettings>(read->settings);
      const std::optional<bool> flag = position == kWarping   ? read->warping
                                       : position == kLooping ? clip.looping
                                                              : clip.muted;
      // Unknown has to stay an empty optional; turning nil into false would claim that the clip is
      // unwarped, not looping or not muted.
      const std::optional<bool> expected = cases[i].second == Read::unknown
                                               ? std::nullopt
                                               : std::optional<bool>(cases[i].second == Read::yes);
      EXPECT_EQ(flag, expected) << "element " << position << " case " << i;
    }
  }
}

TEST(SampleReply, SimplerHasOneIntervalAtMost) {
  SampleTarget simpler;
  simpler.kind = TargetKind::simpler;
  simpler.path = DevicePath::parse(Json::parse("[0]"));
  // The kind is 2 and the wire text "0", as the target above gives them. After the intervals come
  // four settings: playback mode, slices and the two ends of the held loop.
  auto reply = [](std::int32_t count) {
    Args a{std::int32_t{0},
           std::int32_t{2},
           std::string("0"),
           std::string("ok"),
           Nil{},
           48000.0,
           Nil{},
           Nil{},
           Nil{},
           Nil{},
           0.0,
           0.0,
           count};
    for (std::int32_t i = 0; i < count; ++i) a.insert(a.end(), {0.0, 1.0, 0.0, 48000.0});
    a.insert(a.end(), {std::int32_t{1}, Nil{}, 100.0, 200.0});
    return a;
  };
  // 13 + 4 + 4, four fewer than a clip reply with one interval.
  ASSERT_EQ(reply(1).size(), 21u);
  auto read = decode_reply(reply(1), 0, simpler);
  ASSERT_TRUE(read.ok());
  const auto& settings = std::get<SimplerSettings>(read->settings);
  EXPECT_EQ(settings.playback_mode, 1);
  EXPECT_EQ(settings.held_loop, (std::pair{100.0, 200.0}));
  // The length fits two intervals, so the limit of one for a Simpler is what fails here.
  EXPECT_FALSE(decode_reply(reply(2), 0, simpler).ok());
  EXPECT_EQ((SampleError{SampleError::Kind::no_reply, ""}).profile_reason(), "profile_unavailable");
  EXPECT_EQ((SampleError{SampleError::Kind::transport, "closed"}).missing_reason(),
            "transport_error: closed");
}

}  // namespace
}  // namespace tools::sample
