/*
 * Checks the choice against a real folder of plain files, which is enough because the code under
 * test looks only at file names. The steps of the one test build on each other: the folder gains
 * entries as it goes.
 */
#include "window/gtk/acceleration.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace window::gtk {
namespace {

struct Acceleration : ::testing::Test {
  // The process id keeps test runs going on at the same time out of each other's folder.
  std::filesystem::path dri =
      std::filesystem::temp_directory_path() / ("kelvara-dri-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dri); }
  void TearDown() override { std::filesystem::remove_all(dri); }
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // check.
  void add(const char* name) { std::ofstream(dri / name).put('\n'); }
};

TEST_F(Acceleration, OffWithoutARenderNodeOrWhenSoftwareIsForced) {
  EXPECT_TRUE(choose_acceleration(dri / "missing", false, false).hardware_off);
  add("card0");  // a display controller alone renders nothing
  auto without = choose_acceleration(dri, false, false);
  EXPECT_TRUE(without.hardware_off);
  EXPECT_EQ(without.line, "window: hardware acceleration off: no GPU device under " + dri.string() +
                              ", only software GL");

  add("renderD128");
  auto with = choose_acceleration(dri, false, false);
  EXPECT_FALSE(with.hardware_off);
  EXPECT_EQ(with.line, "window: hardware acceleration left to WebKit: GPU device " +
                           (dri / "renderD128").string());
  EXPECT_FALSE(choose_acceleration(dri / "missing", true, true).hardware_off)
      << "a WebDriver session keeps WebKit's choice";
  // The folder still holds renderD128 here, so this shows that forced software wins over a device
  // that is present.
  EXPECT_EQ(choose_acceleration(dri, true, false),
            (AccelerationChoice{true,
                                "window: hardware acceleration off: software rendering "
                                "forced (LIBGL_ALWAYS_SOFTWARE)"}));
}

}  // namespace
}  // namespace window::gtk
