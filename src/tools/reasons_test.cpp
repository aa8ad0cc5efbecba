/*
 * Checks that absent parts leave no stray separator and that the reason texts come out exactly as
 * written.
 */
#include "tools/reasons.hpp"

#include <gtest/gtest.h>

namespace tools {
namespace {

TEST(Reasons, PresentPartsJoinInOrder) {
  EXPECT_EQ(join_reasons({"a", "b"}), "a; b");
  EXPECT_EQ(join_reasons({"a", std::nullopt, "c"}), "a; c");
  // The missing first part must not leave a leading "; ".
  EXPECT_EQ(join_reasons({std::nullopt, "a"}), "a");
  EXPECT_EQ(join_reasons({std::nullopt, std::nullopt}), std::nullopt);
  std::optional<std::string> reason;
  append_reason(reason, "clip_changed");
  append_reason(reason, "coherence_unavailable");
  EXPECT_EQ(reason, "clip_changed; coherence_unavailable");
}

TEST(Reasons, TruncationAndIndexLists) {
  EXPECT_EQ(truncation_reason(600, 512), "truncated_to_first_512_tracks: the set has 600");
  // Equal counts are the boundary: nothing was cut off.
  EXPECT_EQ(truncation_reason(512, 512), std::nullopt);
  EXPECT_EQ(index_list({3, 7, 12}), "3, 7, 12");
  EXPECT_EQ(index_list({}), "");
}

}  // namespace
}  // namespace tools
