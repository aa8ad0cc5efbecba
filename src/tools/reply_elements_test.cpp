/*
 * Pins down which element types and values each reader accepts and which read as nothing. Values
 * are built with explicit types such as std::int32_t and std::int64_t where the type matters,
 * since the readers choose by the stored type and not by the number.
 */
#include "tools/reply_elements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tools {
namespace {

using osc::Args;
using osc::Nil;
using osc::Value;

// Each rule over the same values: a boolean, ints, and the types no rule takes.
TEST(ReplyElements, FlagRules) {
  using enum FlagRule;
  const std::optional<bool> no;  // reads as nothing
  // One value and its expected reading under each rule, in the order in which the loop below
  // checks them.
  struct Case {
    Value value;
    std::optional<bool> non_zero_or_bool, zero_one_or_bool, bool_only, non_zero;
  };
  // The ints 2, 7 and -1 separate the non-zero rules from the zero-or-one rule. The 64-bit 1 and
  // the text "1" show that a value that looks like a flag is still refused when its type is wrong.
  const std::vector<Case> cases = {
      {true, true, true, true, no},
      {false, false, false, false, no},
      {std::int32_t{0}, false, false, no, false},
      {std::int32_t{1}, true, true, no, true},
      {std::int32_t{2}, true, no, no, true},
      {std::int32_t{7}, true, no, no, true},
      {std::int32_t{-1}, true, no, no, true},
      {1.0f, no, no, no, no},
      {std::int64_t{1}, no, no, no, no},
      {std::string("1"), no, no, no, no},
      {Nil{}, no, no, no, no},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(as_flag(c.value, BoolOrNonZeroInt), c.non_zero_or_bool) << i;
    EXPECT_EQ(as_flag(c.value, BoolOrZeroOrOne), c.zero_one_or_bool) << i;
    EXPECT_EQ(as_flag(c.value, BoolOnly), c.bool_only) << i;
    EXPECT_EQ(as_flag(c.value, NonZeroInt), c.non_zero) << i;
  }
}

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

TEST(AsF64, ReadsEachNumberTypeAndFloatsThroughTheirShortestText) {
  // Exact equality with the double 0.1 holds only because the float goes through its decimal text;
  // a direct cast would differ from the eighth significant digit or so.
  EXPECT_EQ(as_f64(osc::Value(0.1f)), 0.1);
  EXPECT_EQ(as_f64(osc::Value(4.1f)), 4.1);
  EXPECT_EQ(as_f64(osc::Value(std::int32_t{-7})), -7.0);
  // 2 to the power 40 does not fit in 32 bits but is exact as a double.
  EXPECT_EQ(as_f64(osc::Value(std::int64_t{1} << 40)), 1099511627776.0);
  EXPECT_EQ(as_f64(osc::Value(0.1)), 0.1);
  EXPECT_EQ(as_f64(osc::Value(kInff)), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*as_f64(osc::Value(kNaNf))));
  EXPECT_FALSE(as_f64(osc::Value(std::string("1"))));
  // A boolean is not taken as the number 1.
  EXPECT_FALSE(as_f64(osc::Value(true)));
  EXPECT_FALSE(as_f64(osc::Value(osc::Nil{})));
}

TEST(ReplyElements, WholeNumbers) {
  // Toward zero, so -2 and not the -3 that rounding down would give.
  EXPECT_EQ(as_truncated_int(-2.9f), -2);
  EXPECT_EQ(as_truncated_int(1e12f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(as_truncated_int(std::numeric_limits<float>::quiet_NaN()), 0);
  // 2.0 is a double, and only int32 and 32-bit float elements are taken.
  EXPECT_EQ(as_truncated_int(2.0), std::nullopt);
  EXPECT_EQ(as_int32(1.0f), std::nullopt);
}

TEST(ReplyElements, PositionsPastTheEndReadAsNothing) {
  const Args reply{std::int32_t{2}, std::string("x"), std::int32_t{1}};
  EXPECT_EQ(int32_at(reply, 0), 2);
  EXPECT_EQ(int32_at(reply, 3), std::nullopt);
  EXPECT_EQ(*string_at(reply, 1), "x");
  // Position 0 exists but holds an int, and gives the same null as a position past the end.
  EXPECT_EQ(string_at(reply, 0), nullptr);
  EXPECT_EQ(automation_at(reply, 2), Automation::Automated);
  // The known states are 0, 1 and 2, so 3 is the first value above them.
  EXPECT_EQ(automation_at(Args{std::int32_t{3}}, 0), std::nullopt);
  EXPECT_EQ(flag_at(reply, 9, FlagRule::BoolOnly), std::nullopt);
}

TEST(ReplyElements, CountsAboveTheirBoundReadAsNothing) {
  // The bound itself, one above it, a negative count, and the largest int32.
  const Args reply{std::int32_t{12}, std::int32_t{13}, std::int32_t{-1},
                   std::numeric_limits<std::int32_t>::max()};
  EXPECT_EQ(count_at(reply, 0, 12), 12);
  EXPECT_EQ(count_at(reply, 1, 12), std::nullopt);
  EXPECT_EQ(count_at(reply, 2, 12), std::nullopt);
  EXPECT_EQ(count_at(reply, 3, 12), std::nullopt);
}

TEST(ReplyElements, HexHashes) {
  EXPECT_TRUE(is_hex_hash(std::string(32, 'a') + std::string(32, 'F')));
  EXPECT_FALSE(is_hex_hash(std::string(63, 'a')));
  // The length is right at 64, so only the last character, just past f, causes the refusal.
  EXPECT_FALSE(is_hex_hash(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace tools
