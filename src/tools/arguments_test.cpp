/*
 * Checks the argument readers on JSON text, mostly through tables whose rows pair an input with
 * its expected result and print that input on failure. The rows sit on the edges of the rules:
 * fractions, wrong types, and numbers around 2^63 and 2^31. The offset test also runs null
 * stripping and reading in sequence, because the two give a null offset its meaning only together.
 */
#include "tools/arguments.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tools {
namespace {

using common::Json;

// The result is unwrapped without a check, so the text must be valid JSON.
Json parsed(const char* text) {
  return common::parse(text).value();
}

TEST(IntArg, FollowsTheIntegerRule) {
  struct Case {
    const char* args;
    std::optional<std::int64_t> expected;
  };
  // 18446744073709551616 is 2^64, too large for an unsigned 64-bit integer, so it is parsed as a
  // float and saturates. -9223372036854775809 also becomes a float and rounds to exactly -2^63,
  // which the cast still accepts as the minimum.
  const Case cases[] = {
      {R"({"track":-5})", -5},
      {R"({"track":7.0})", 7},
      {R"({"track":3.0})", 3},
      {R"({"track":1e3})", 1000},
      {R"({"track":-0.0})", 0},
      {R"({"track":7.25})", std::nullopt},
      {R"({"track":3.5})", std::nullopt},
      {R"({"track":"3"})", std::nullopt},
      {R"({"track":true})", std::nullopt},
      {R"({"track":[3]})", std::nullopt},
      {R"({"track":{}})", std::nullopt},
      {R"({"other":3})", std::nullopt},
      {R"({"track":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"track":9223372036854775808})", std::numeric_limits<std::int64_t>::max()},
      {R"({"track":18446744073709551616})", std::numeric_limits<std::int64_t>::max()},
      {R"({"track":-9223372036854775809})", std::numeric_limits<std::int64_t>::min()},
      {R"({"track":1e300})", std::numeric_limits<std::int64_t>::max()},
      {R"([3])", std::nullopt},
      {R"("track")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int_arg(parsed(c.args), "track"), c.expected) << c.args;
  }
}

TEST(OffsetArg, AcceptsZeroToTwoToThe31MinusOne) {
  struct Case {
    const char* args;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {R"({})", 0u},
      {R"({"offset":0})", 0u},
      {R"({"offset":2147483647})", 2147483647u},
      {R"({"offset":2147483648})", std::nullopt},
      {R"({"offset":-1})", std::nullopt},
      {R"({"offset":3.0})", 3u},
      {R"({"offset":3.5})", std::nullopt},
      {R"({"offset":"3"})", std::nullopt},
      {R"({"offset":true})", std::nullopt},
      {R"({"offset":null})", std::nullopt},  // the dispatcher removes nulls first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offset_arg(parsed(c.args), "offset"), c.expected) << c.args;
  }
  // Once the null is stripped the name counts as absent, which gives 0 where the last row of the
  // table gives none.
  EXPECT_EQ(offset_arg(without_nulls(parsed(R"({"offset":null})")), "offset"), 0u);
}

TEST(TrackAndPath, NeedsBothValid) {
  const auto good = track_and_path(parsed(R"({"track":3,"path":[2,0,1]})"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->first, 3u);
  EXPECT_EQ(good->second.wire(), "2.0.1");
  EXPECT_TRUE(track_and_path(parsed(R"({"track":2147483647,"path":[0]})")));
  // Each row breaks one requirement: a missing member, a track that is out of range or not a
  // number, or the two-element path [0,1], although [0] and [2,0,1] are accepted above.
  for (const char* bad :
       {R"({"track":3})", R"({"track":-1,"path":[0]})", R"({"track":3,"path":[0,1]})",
        R"({"track":2147483648,"path":[0]})", R"({"track":"3","path":[0]})", R"({"path":[0]})"}) {
    EXPECT_FALSE(track_and_path(parsed(bad))) << bad;
  }
}

TEST(WithoutNulls, CleansOnlyTheTopLevelOfAnObject) {
  EXPECT_EQ(without_nulls(parsed(R"({"track":null,"path":[1,null],"x":{"y":null}})")),
            parsed(R"({"path":[1,null],"x":{"y":null}})"));
  EXPECT_EQ(without_nulls(parsed("[null]")), parsed("[null]"));
  EXPECT_EQ(without_nulls(Json(nullptr)), Json(nullptr));
  EXPECT_EQ(without_nulls(Json("text")), Json("text"));
}

}  // namespace
}  // namespace tools
