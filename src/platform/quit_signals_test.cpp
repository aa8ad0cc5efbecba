#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/quit_signals_linux.hpp"

namespace platform {
namespace {

// What a child process tells its parent by its exit status.
enum ChildOutcome : int {
  kEveryOneTakenOnce = 0,
  kNotTaken = 10,
  kTakenTwice = 11,
  kThreadDoesNotBlock = 12,
};

// After the block a quit signal sent to the process (by a terminal, a kill)
// never ends it, whichever thread the kernel would have chosen: it waits
// until taken, once. In a child process of its own, where no thread started
// before the block.
TEST(QuitSignals, WaitInTheProcessUntilTakenOnceWhateverThreadsItRuns) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    block_quit_signals();
    bool thread_blocks = false;
    // A thread started after the block, as the runtime's and the toolkit's are.
    std::thread later([&thread_blocks] {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      thread_blocks = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                      sigismember(&mask, SIGHUP) == 1;
      for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) kill(getpid(), signal_number);
    });
    later.join();
    if (!thread_blocks) _exit(kThreadDoesNotBlock);
    for (int i = 0; i < 3; ++i) {
      if (!take_quit_signal("in the check")) _exit(kNotTaken);
    }
    if (take_quit_signal("in the check")) _exit(kTakenTwice);
    _exit(kEveryOneTakenOnce);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kEveryOneTakenOnce);
}

TEST(QuitSignals, NoneIsTakenWhenNoneWaits) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  block_quit_signals();
  EXPECT_FALSE(take_quit_signal("in the check"));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace platform
