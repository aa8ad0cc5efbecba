/*
 * Checks the clamp as pure geometry through a table, then runs set_window_mode against a fake
 * shell. The fake logs window calls as text, so the tests compare whole call lists and catch a
 * wrong order, a missing step or an extra one. Setting fail_on makes one named step fail.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/fake_shell.hpp"
#include "window/window_mode.hpp"

namespace window {
namespace {

TEST(ClampToVisible, PullsTheWindowOntoTheMonitorItCoversMost) {
  const Rect hd{0, 0, 1920, 1080};
  const Rect left{-1920, 0, 1920, 1080};
  const Rect above{0, -1080, 1920, 1080};
  struct Case {
    const char* name;
    Rect window;
    std::vector<Rect> monitors;
    Point expected;
  };
  // In the equal overlap rows the window spans -190 to 190, so each monitor holds 190 x 480, and
  // swapping the list swaps the winner. On the left monitor the highest x is -1920 + 1540 = -380.
  // The last row would overflow if edges were added in 32 bits; its size exceeds the monitor on
  // both axes, so both edges go to 0.
  const std::vector<Case> cases = {
      {"no monitors keeps the corner", {5000, -7, 380, 480}, {}, {5000, -7}},
      {"inside stays", {100, 200, 380, 480}, {hd}, {100, 200}},
      {"half off the right edge moves left, y kept", {1700, 300, 380, 480}, {hd}, {1540, 300}},
      {"off the bottom moves up", {10, 900, 380, 480}, {hd}, {10, 600}},
      {"off the top-left moves in", {-50, -30, 380, 480}, {hd}, {0, 0}},
      {"wider than the monitor keeps the left edge", {300, 10, 2500, 480}, {hd}, {0, 10}},
      {"taller than the monitor keeps the top edge", {10, 300, 380, 1500}, {hd}, {10, 0}},
      {"larger overlap wins", {-100, 10, 380, 480}, {left, hd}, {0, 10}},
      {"larger overlap wins whatever the order", {-300, 10, 380, 480}, {hd, left}, {-380, 10}},
      {"equal overlap goes to the later monitor", {-190, 10, 380, 480}, {left, hd}, {0, 10}},
      {"equal overlap, other order", {-190, 10, 380, 480}, {hd, left}, {-380, 10}},
      {"outside every monitor goes to the last", {5000, 5000, 380, 480}, {hd, above}, {1540, -480}},
      {"far outside with one monitor", {-9000, 9000, 100, 100}, {hd}, {0, 980}},
      {"extreme coordinates do not overflow",
       {INT32_MAX - 10, INT32_MIN + 10, 4000000000u, 4000000000u},
       {hd},
       {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_to_visible(c.window, c.monitors), c.expected) << c.name;
  }
}

// The move to 1620 is 1920 - 300, so it proves the clamp used the new width; the old width of 380
// would have given 1540.
TEST(SetWindowMode, SizesLevelsAndClampsInThatOrder) {
  platform::FakeShell shell;
  shell.main_window.rect = {1800, 100, 380, 480};
  ASSERT_TRUE(set_window_mode(shell, 300, 200, false, false).ok());
  EXPECT_EQ(shell.main_window.calls,
            (std::vector<std::string>{"size 300x200", "top 0", "move 1620,100"}));
}

// The exact list also shows that no move is sent when the corner would not change.
TEST(SetWindowMode, MovesNothingWhenAlreadyInside) {
  platform::FakeShell shell;
  shell.main_window.rect = {10, 10, 380, 480};
  ASSERT_TRUE(set_window_mode(shell, 380, 480, true, false).ok());
  EXPECT_EQ(shell.main_window.calls, (std::vector<std::string>{"size 380x480", "top 1"}));
}

// The window starts far off at 5000,5000, where a clamp would have added a move to the list.
TEST(SetWindowMode, CentreingSkipsTheClamp) {
  platform::FakeShell shell;
  shell.main_window.rect = {5000, 5000, 380, 480};
  ASSERT_TRUE(set_window_mode(shell, 380, 480, true, true).ok());
  EXPECT_EQ(shell.main_window.calls, (std::vector<std::string>{"size 380x480", "top 1", "center"}));
}

// Resetting the list makes the monitor query fail, yet the mode change must still report success.
TEST(SetWindowMode, UnreadableMonitorsMeanNoMove) {
  platform::FakeShell shell;
  shell.monitor_list.reset();
  shell.main_window.rect = {5000, 5000, 380, 480};
  ASSERT_TRUE(set_window_mode(shell, 380, 480, true, false).ok());
  EXPECT_EQ(shell.main_window.calls, (std::vector<std::string>{"size 380x480", "top 1"}));
}

TEST(SetWindowMode, FailuresStopWithTheirTextAndKeepEarlierSteps) {
  struct Case {
    const char* fail_on;
    const char* error;
    std::vector<std::string> calls;
  };
  // A refused step is still logged, so each list ends with the call that failed. The exception is
  // "rect": reading the rectangle leaves no entry. The last move is 1920 - 300 = 1620 across, and
  // -40 pulled down to 0.
  const std::vector<Case> cases = {
      {"size", "size refused", {"size 300x200"}},
      {"top", "level refused", {"size 300x200", "top 1"}},
      {"rect", "rect unreadable", {"size 300x200", "top 1"}},
      {"move", "move refused", {"size 300x200", "top 1", "move 1620,0"}},
  };
  for (const Case& c : cases) {
    // A fresh shell for each case keeps the call log from carrying over.
    platform::FakeShell shell;
    shell.main_window.rect = {1900, -40, 380, 480};
    shell.main_window.fail_on = c.fail_on;
    auto status = set_window_mode(shell, 300, 200, true, false);
    // ASSERT rather than EXPECT, because the next line reads the error, which only a failed status
    // has.
    ASSERT_FALSE(status.ok()) << c.fail_on;
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(shell.main_window.calls, c.calls) << c.fail_on;
  }
}

TEST(SetWindowMode, NoMainWindow) {
  platform::FakeShell shell;
  shell.has_main = false;
  auto status = set_window_mode(shell, 300, 200, true, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no main window");
}

}  // namespace
}  // namespace window
