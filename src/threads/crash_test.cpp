// Kills a process that keeps saving, at random moments, and checks that the
// thread file and the index are each whole: the old content or the new,
// never empty or half written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "threads/store.hpp"

namespace threads {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, which matches neither version, so a lost file fails the
// test as a torn one does.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The answers' fixed length sets the size: 100 exchanges carry 200,000 characters of answers, one
// carries 2,000.
Thread thread_of(std::uint64_t saved_at, std::size_t exchanges) {
  Thread thread;
  thread.saved_at = saved_at;
  for (std::size_t i = 0; i < exchanges; ++i) {
    Exchange exchange;
    exchange.question = "question " + std::to_string(i);
    exchange.answer = std::string(2000, 'a');
    thread.exchanges.push_back(std::move(exchange));
  }
  return thread;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewFiles) {
  std::random_device random_seed;
  const fs::path folder =
      fs::temp_directory_path() / ("kelvara-crash-" + std::to_string(random_seed()));
  // Two versions that differ in size and in the index's last opening.
  const Thread small = thread_of(1, 1);
  const Thread large = thread_of(2, 100);
  ASSERT_TRUE(save(folder, "set", "/set.als", small).ok());
  // These bytes are the reference for later comparisons, so saving the same thread again must
  // produce the same text.
  const std::string small_thread = read(folder / "thread-0.json");
  const std::string small_index = read(folder / "index.json");
  ASSERT_TRUE(save(folder, "set", "/set.als", large).ok());
  const std::string large_thread = read(folder / "thread-0.json");
  const std::string large_index = read(folder / "index.json");

  std::mt19937 random(random_seed());
  // Up to 3 milliseconds, so the kills land at different stages of a save, or before the first one
  // begins.
  std::uniform_int_distribution<int> delay_us(0, 3000);
  constexpr int kKills = 250;
  int killed_while_running = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it runs none of the checks or the clean-up below.
      // Alternating the versions makes successive saves change the content; the first writes the
      // large one.
      for (bool flip = false;; flip = !flip) {
        (void)save(folder, "set", "/set.als", flip ? small : large);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone ensures that it writes nothing while the files are read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed_while_running;

    // The two files are compared separately: a kill between their writes may leave one old and the
    // other new, and that passes.
    const std::string thread_text = read(folder / "thread-0.json");
    const std::string index_text = read(folder / "index.json");
    ASSERT_TRUE(thread_text == small_thread || thread_text == large_thread)
        << "kill " << kill << ": thread file of " << thread_text.size() << " bytes";
    ASSERT_TRUE(index_text == small_index || index_text == large_index)
        << "kill " << kill << ": index of " << index_text.size() << " bytes";
  }
  // A lower count would mean that a child ended by itself, for instance by crashing in a save,
  // before the signal reached it.
  EXPECT_EQ(killed_while_running, kKills);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace threads
