/*
 * Checks the answers' fields, their two JSON layouts and the millisecond clock reading. The
 * factories stamp the system clock themselves, so a test either brackets the stamp between two
 * readings or overwrites it before comparing text.
 */
#include "tools/tool_result.hpp"

#include <gtest/gtest.h>

#include "common/clock.hpp"

namespace tools {
namespace {

TEST(ToolResult, MissingWritesFiveKeysInOrderWithNulls) {
  const std::uint64_t before = now_millis();
  const ToolResult result = ToolResult::missing("unknown_tool");
  const std::uint64_t after = now_millis();
  EXPECT_GE(result.queried_at, before);
  EXPECT_LE(result.queried_at, after);
  EXPECT_EQ(write_compact(result),
            "{\"value\":null,\"queried_at\":" + std::to_string(result.queried_at) +
                ",\"fresh_as_of\":null,\"fresh\":false,"
                "\"missing_reason\":\"unknown_tool\"}");
}

TEST(ToolResult, LiveIsFreshOnlyWithoutReasonAndKeepsItsValue) {
  const ToolResult clean = ToolResult::live(common::Json{{"a", 1}});
  EXPECT_TRUE(clean.fresh);
  EXPECT_EQ(clean.fresh_as_of, clean.queried_at);
  EXPECT_EQ(clean.missing_reason, std::nullopt);

  // A reason clears fresh, but the value and fresh_as_of stay, unlike in missing().
  const ToolResult partial = ToolResult::live(common::Json{{"a", 1}}, "no_reply_for_tracks: 3");
  EXPECT_FALSE(partial.fresh);
  EXPECT_EQ(partial.fresh_as_of, partial.queried_at);
  EXPECT_EQ(partial.value, (common::Json{{"a", 1}}));
  EXPECT_EQ(partial.missing_reason, "no_reply_for_tracks: 3");
}

TEST(ToolResult, AnswerKeepsDeclaredOrderButValueKeepsSortedKeys) {
  ToolResult result = ToolResult::live(common::Json{{"zeta", 1}, {"alpha", {{"y", 1}, {"b", 2}}}});
  // Fixed stamps make the whole text predictable, and two different numbers show that the members
  // are not swapped.
  result.queried_at = 5;
  result.fresh_as_of = 4;
  EXPECT_EQ(write_compact(result),
            "{\"value\":{\"alpha\":{\"b\":2,\"y\":1},\"zeta\":1},\"queried_at\":5,"
            "\"fresh_as_of\":4,\"fresh\":true,\"missing_reason\":null}");
  EXPECT_EQ(common::dump_compact(to_json(result)),
            "{\"fresh\":true,\"fresh_as_of\":4,\"missing_reason\":null,\"queried_at\":5,"
            "\"value\":{\"alpha\":{\"b\":2,\"y\":1},\"zeta\":1}}");
}

TEST(ToolResult, InvalidUtf8InTheValueIsReplacedNotFatal) {
  const ToolResult result = ToolResult::live(common::Json("bad \xff byte"));
  // The lone 0xFF byte comes out as U+FFFD, three UTF-8 bytes, and the text around it survives.
  EXPECT_NE(write_compact(result).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(NowMillis, TruncatesAndAnswersZeroBeforeTheEpoch) {
  common::ManualClock clock;
  // The extra 999 microseconds would round up to 124; truncation keeps 123.
  clock.set_system(common::SystemTime(std::chrono::milliseconds(1'700'000'000'123) +
                                      std::chrono::microseconds(999)));
  EXPECT_EQ(now_millis(clock), 1'700'000'000'123u);
  // Five seconds before the epoch is -5000 ms, clamped to 0.
  clock.set_system(common::SystemTime(std::chrono::seconds(-5)));
  EXPECT_EQ(now_millis(clock), 0u);
}

}  // namespace
}  // namespace tools
