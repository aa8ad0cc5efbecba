/*
 * Pins the byte measure and the edges of the budget rule.
 */
#include "tools/trim_budget.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace tools {
namespace {

using common::Json;

TEST(TrimMeasure, CompactJsonBytesWithJsonEscapes) {
  // quote 2 bytes, control character 6 ("\u0001"), é its two UTF-8 bytes
  EXPECT_EQ(compact_string_size("a\"\x01\xC3\xA9"), 2u + 1 + 2 + 6 + 2);
  // Whitespace goes: {"a":"x","b":[1,2]} is 19 bytes.
  EXPECT_EQ(compact_size(Json::parse(R"({ "b": [1, 2], "a": "x" })")), 19u);
  EXPECT_EQ(model_budget(0), 106'496u);
  EXPECT_EQ(model_budget(106'496), 0u);
  EXPECT_EQ(model_budget(106'497), 0u);
}

TEST(TrimMeasure, ElementOfExactlyTheRemainingBudgetDoesNotFit) {
  ByteBudget exact(100);
  EXPECT_FALSE(exact.take(100));
  EXPECT_EQ(exact.remaining(), 100u);
  // 99 plus the comma uses up the 100 bytes, and with 0 left even a size of 0 is refused.
  EXPECT_TRUE(exact.take(99));
  EXPECT_EQ(exact.remaining(), 0u);
  EXPECT_FALSE(exact.take(0));
}

}  // namespace
}  // namespace tools
