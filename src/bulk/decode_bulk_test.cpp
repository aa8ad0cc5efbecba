#include "bulk/decode_bulk.hpp"

#include <gtest/gtest.h>

namespace bulk {
namespace {

using common::Json;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(DecodeBulk, SplitsTrackByTrackFieldByField) {
  auto deltas =
      decode_bulk(2, 4, {std::string("Bass"), true, false, std::string("Keys"), false, true},
                  kTrackDataFields, "track_data");
  ASSERT_EQ(deltas.size(), 6u);
  EXPECT_EQ(deltas[0], (deltas::Delta{"/live/track/get/name", {Json(2), Json("Bass")}}));
  EXPECT_EQ(deltas[2], (deltas::Delta{"/live/track/get/solo", {Json(2), Json(false)}}));
  EXPECT_EQ(deltas[4], (deltas::Delta{"/live/track/get/mute", {Json(3), Json(false)}}));
  CaptureStderr();
  EXPECT_TRUE(decode_bulk(4, 2, {std::int32_t{1}}, kMixerDataFields, "mixer_data").empty());
  EXPECT_NE(GetCapturedStderr().find("range 4..2 implies 0 values"), std::string::npos);
  EXPECT_TRUE(decode_bulk(4, 2, {}, kMixerDataFields, "mixer_data").empty());
}

}  // namespace
}  // namespace bulk
