#include "tools/device_path.hpp"

#include <gtest/gtest.h>

namespace tools {
namespace {

TEST(DevicePath, ParsesOddLengthsOfValidIndices) {
  struct Case {
    const char* json;
    const char* wire;  // nullptr: refused
  };
  const Case cases[] = {
      {"[2]", "2"},
      {"[0]", "0"},
      {"[2,0,1]", "2.0.1"},
      {"[1,2,3,4,5,6,7,8,9]", "1.2.3.4.5.6.7.8.9"},
      {"[1.0]", "1"},
      {"[2147483647]", "2147483647"},
      {"[]", nullptr},
      {"[1,2]", nullptr},
      {"[1,2,3,4,5,6,7,8,9,10,11]", nullptr},
      {"[1.5]", nullptr},
      {"[-1]", nullptr},
      {"[2147483648]", nullptr},
      {"[\"2\"]", nullptr},
      {"[null]", nullptr},
      {"[0,0,true]", nullptr},
      {"null", nullptr},
      {"3", nullptr},
      {"{\"0\":1}", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = DevicePath::parse(common::parse(c.json).value());
    if (c.wire) {
      ASSERT_TRUE(path) << c.json;
      EXPECT_EQ(path->wire(), c.wire) << c.json;
    } else {
      EXPECT_FALSE(path) << c.json;
    }
  }
  EXPECT_FALSE(DevicePath::parse(nullptr));
}

}  // namespace
}  // namespace tools
