/*
 * Checks how bulk replies are split and what happens when their length does not fit. Both tests
 * pass their own thinning counter, so the lines written in one do not affect the other, and read
 * the diagnostics back from stderr.
 */
#include "bulk/decode_bulk.hpp"

#include <gtest/gtest.h>

namespace bulk {
namespace {

using common::Json;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Only text that ends in a newline counts as a line; a trailing remainder is left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(DecodeBulk, SplitsTrackByTrackFieldByField) {
  common::ThinnedLine dropped({10, "replies dropped"});
  // Arguments 0 to 2 belong to track 2 and 3 to 5 to track 3, so delta 4 is track 3's mute.
  auto deltas =
      decode_bulk(2, 4, {std::string("Bass"), true, false, std::string("Keys"), false, true},
                  kTrackDataFields, "track_data", dropped);
  ASSERT_EQ(deltas.size(), 6u);
  EXPECT_EQ(deltas[0], (deltas::Delta{"/live/track/get/name", {Json(2), Json("Bass")}}));
  EXPECT_EQ(deltas[2], (deltas::Delta{"/live/track/get/solo", {Json(2), Json(false)}}));
  EXPECT_EQ(deltas[4], (deltas::Delta{"/live/track/get/mute", {Json(3), Json(false)}}));
  CaptureStderr();
  // A reversed range implies no values, so even one argument is a mismatch and is reported.
  EXPECT_TRUE(
      decode_bulk(4, 2, {std::int32_t{1}}, kMixerDataFields, "mixer_data", dropped).empty());
  EXPECT_NE(GetCapturedStderr().find("range 4..2 implies 0 values"), std::string::npos);
  // With no arguments the lengths agree at 0, and the result is empty because there are no tracks
  // to walk.
  EXPECT_TRUE(decode_bulk(4, 2, {}, kMixerDataFields, "mixer_data", dropped).empty());
}

// A flood of replies of the wrong length writes the first lines, then one at
// each power of two with the count so far.
TEST(DecodeBulk, LengthMismatchLinesAreThinned) {
  common::ThinnedLine dropped({10, "mixer_data replies dropped"});
  CaptureStderr();
  // 331..600 is 269 tracks, so 807 values are expected; each of the 200 replies brings 993 and is
  // dropped.
  for (int i = 0; i < 200; ++i)
    (void)decode_bulk(331, 600, osc::Args(993, 0.5f), kMixerDataFields, "mixer_data", dropped);
  const auto lines = lines_of(GetCapturedStderr());
  ASSERT_EQ(lines.size(), 14u);  // ten, then 16, 32, 64 and 128
  EXPECT_EQ(lines.front(),
            "mixer_data reply length mismatch: range 331..600 implies 807 values (3 "
            "fields/track) but got 993; dropping rather than decode under a range that doesn't "
            "match");
  // The first ten lines carry no count, so the last differs from the first only by its suffix.
  EXPECT_EQ(lines.back(), lines.front() + " (128 mixer_data replies dropped so far)");
}

}  // namespace
}  // namespace bulk
