/*
 * Checks live_is_running first against fixed process lists, for the name matching, and then
 * against the system's own list with a real child process named "Live".
 */
#include "install/live.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace install {
namespace {

// Gives the same answer on each call and ignores the time budget, so the result depends on the
// names alone.
class ListedProcesses final : public platform::ProcessList {
 public:
  explicit ListedProcesses(common::Result<std::vector<std::string>, std::string> names)
      : names_(std::move(names)) {}
  common::Result<std::vector<std::string>, std::string> names(std::chrono::milliseconds) override {
    return names_;
  }

 private:
  common::Result<std::vector<std::string>, std::string> names_;
};

TEST(LiveIsRunning, OnlyAProcessNamedExactlyLive) {
  using Names = std::vector<std::string>;
  struct Case {
    Names names;
    bool running;
  };
  const Case cases[] = {
      {{"systemd\n", "Live\n"}, true},
      {{" Live \n"}, true},
      {{"live\n"}, false},
      {{"Ableton Live\n"}, false},
      {{"Live.exe\n", "LiveX\n"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    ListedProcesses processes(c.names);
    EXPECT_EQ(live_is_running(processes), c.running) << (c.names.empty() ? "" : c.names.back());
  }
  // An unreadable list must read as "not running", not as an error.
  ListedProcesses unreadable(common::err("cannot list /proc: Permission denied"));
  EXPECT_FALSE(live_is_running(unreadable));
}

TEST(LiveIsRunning, FindsAProcessNamedLiveUntilItEnds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "Live", 0, 0, 0);
    const char named = 1;
    if (write(ready[1], &named, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  // Without its own write end open, the parent's read returns 0 instead of hanging if the child
  // dies early.
  close(ready[1]);
  char named = 0;
  // Waits for the child's byte, which is sent only after the renaming, so the check below can't
  // come too soon.
  ASSERT_EQ(read(ready[0], &named, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(live_is_running());
  kill(child, SIGKILL);
  int status = 0;
  // A killed process stays in the process list until it is waited for, so the last check has to
  // follow this.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(live_is_running());
}

}  // namespace
}  // namespace install
