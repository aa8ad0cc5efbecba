/*
 * Pins the strictness of the fingerprint decoder: two well-formed replies, then replies that each
 * differ from a good one in a single respect. No querier is involved, as only the pure decode is
 * called.
 */
#include "tools/fingerprint.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tools {
namespace {

using osc::Args;

const std::string kHash(64, 'a');

TEST(Fingerprint, ExactlyTheKeyThenCountAndHash) {
  EXPECT_EQ(decode_fingerprint(Args{2, 5, kHash}, Args{2}), (Fingerprint{5, kHash}));
  // A key of two elements moves the count to position 2, and a count of zero is valid.
  EXPECT_EQ(decode_fingerprint(Args{1, "0.1", 0, kHash}, Args{1, "0.1"}), (Fingerprint{0, kHash}));
  struct Case {
    const char* what;
    Args reply;
  };
  const std::vector<Case> refused = {
      {"one more element", Args{2, 5, kHash, 1}},
      {"no hash", Args{2, 5}},
      {"another track", Args{3, 5, kHash}},
      {"the track as a float", Args{2.0f, 5, kHash}},
      {"negative count", Args{2, -1, kHash}},
      {"count as a float", Args{2, 5.0f, kHash}},
      {"63 digits", Args{2, 5, std::string(63, 'a')}},
      {"not hexadecimal", Args{2, 5, std::string(63, 'a') + "g"}},
  };
  for (const auto& c : refused) EXPECT_FALSE(decode_fingerprint(c.reply, Args{2})) << c.what;
  EXPECT_FALSE(decode_fingerprint(Args{1, "0.2", 0, kHash}, Args{1, "0.1"})) << "another path";
}

}  // namespace
}  // namespace tools
