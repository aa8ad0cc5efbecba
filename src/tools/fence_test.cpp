/*
 * Checks the fencing of names against exact expected strings and then the length limit in
 * characters and bytes. Both tests build their long inputs with repeat.
 */
#include "tools/fence.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace tools::fence {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Fence, QuotesAndCleansNames) {
  struct Case {
    std::string name;
    std::string fenced;
  };
  // The last three rows pin the limit: 200 dropped quotes leave room for "ab", 130 letters are cut
  // to 120, and newlines count as the spaces they become.
  const Case cases[] = {
      {"Bass", "«Bass»"},
      {"«Lead»", "«Lead»"},
      {"Pad»»", "«Pad»"},
      {"", "«»"},
      {"a\tb\nc", "«a b c»"},
      {"a\rb", "«a b»"},
      {"x\u2028y\u2029z", "«x y z»"},
      {"x\x7Fy\u0085z\u009F", "«x y z »"},
      {"ok\u00A0é", "«ok\u00A0é»"},
      {"bad\xFF", "«bad\uFFFD»"},
      {repeat("»", 200) + "ab", "«ab»"},
      {repeat("a", 130), "«" + repeat("a", 120) + "»"},
      {repeat("\n", 121), "«" + repeat(" ", 120) + "»"},
  };
  for (const auto& c : cases) EXPECT_EQ(fence(c.name), c.fenced) << c.name;
}

TEST(Fence, CountsScalarValuesNotBytes) {
  const std::string emoji = "\U0001F3B9";  // four bytes
  const std::string fenced = fence(repeat(emoji, 120));
  EXPECT_EQ(fenced, "«" + repeat(emoji, 120) + "»");
  EXPECT_EQ(common::utf8_length(fenced), 122u);
  // 120 characters of four bytes are 480, plus two bytes for each of the two quotes.
  EXPECT_EQ(fenced.size(), 480u + 4u);
  EXPECT_EQ(fence(repeat(emoji, 121)), fenced);
}

}  // namespace
}  // namespace tools::fence
