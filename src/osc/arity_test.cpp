#include "osc/arity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace osc::arity {
namespace {

TEST(KeyArity, ExactAddressesOnly) {
  struct Case {
    std::string address;
    KeyArity expected;
  };
  const Case cases[] = {
      {"/live/song/get/tempo", KeyArity::addr_only()},
      {"/live/song/get/temp", KeyArity::unknown()},
      {"/live/song/get/tempo/", KeyArity::unknown()},
      {"/LIVE/song/get/tempo", KeyArity::unknown()},
      {" /live/song/get/tempo", KeyArity::unknown()},
      {"/live/kelvara/get/rack/chains", KeyArity::prefix(3)},
      {"/live/kelvara/get/rack/chains_range", KeyArity::prefix(4)},
      {"/live/kelvara/get/sample", KeyArity::prefix(3)},
      {"/live/kelvara/get/sample/frames", KeyArity::prefix(4)},
      {"/live/song/start_listen/tempo", KeyArity::unknown()},
      {"", KeyArity::unknown()},
      {"/live/track/get/send", KeyArity::prefix(2)},
      {"/live/song/get/track_data", KeyArity::bulk()},
      {"/live/track/get/mixer_data", KeyArity::bulk()},
      {"/live/song/get/track_names", KeyArity::bulk()},
      {"/live/kelvara/get/track_mixer", KeyArity::prefix(1)},
      {"/live/clip/get/notes_window", KeyArity::prefix(3)},
      {"/live/kelvara/get/version", KeyArity::addr_only()},
  };
  for (const Case& c : cases) EXPECT_EQ(key_arity(c.address), c.expected) << c.address;
}

TEST(KeyArity, TableHasSeventyTwoAddresses) {
  EXPECT_EQ(table_size(), 72u);
}

TEST(KeyArity, KeyArgsCountsOnlyPrefixes) {
  EXPECT_EQ(KeyArity::prefix(4).key_args(), 4u);
  EXPECT_EQ(KeyArity::addr_only().key_args(), 0u);
  EXPECT_EQ(KeyArity::bulk().key_args(), 0u);
  EXPECT_EQ(KeyArity::unknown().key_args(), 0u);
}

}  // namespace
}  // namespace osc::arity
