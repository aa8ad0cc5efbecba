#include "app/leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>

#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"

namespace app {
namespace {

using common::testing::TempFolder;

constexpr std::int64_t kNow = 1'800'000'000;

// A stale temporary of the file named by `stem`, as a killed save leaves it.
std::filesystem::path stale_temporary(const std::filesystem::path& folder, std::string_view stem) {
  const std::filesystem::path path = folder / (std::string(stem) + ".0123456789abcdef.tmp");
  EXPECT_TRUE(common::write_atomically(path, "{}").ok());
  const timespec long_ago[2] = {{1, 0}, {1, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
  return path;
}

// The sweep runs where it is sent, not on the caller's thread, and no write
// into either folder waits for it: a sweep handed on and not yet done (its
// thread busy elsewhere) lets every write through, and then leaves the files
// written alone.
TEST(LeftoverSweep, RunsWhereItIsSentAndNoWriteWaitsForIt) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "threads");
  const auto config_left = stale_temporary(temp.path(), "preferences");
  const auto thread_left = stale_temporary(temp / "threads", "thread-3");

  asio::io_context place;
  ::testing::internal::CaptureStderr();
  start_leftover_sweep(temp.path(), common::system_clock()->unix_seconds(), place.get_executor());
  EXPECT_TRUE(std::filesystem::exists(config_left)) << "swept on the caller's thread";
  EXPECT_TRUE(std::filesystem::exists(thread_left)) << "swept on the caller's thread";

  // Written on a thread of their own so that a write held back fails the test
  // rather than hanging it; the bound is never reached when nothing holds them.
  auto writes = std::async(std::launch::async, [&] {
    return common::write_atomically(temp / "preferences.json", "{\"experience\":1}").ok() &&
           common::write_atomically(temp / "threads" / "index.json", "{\"index\":1}").ok();
  });
  const bool written = writes.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(written) << "the writes waited for the sweep";
  EXPECT_TRUE(std::filesystem::exists(config_left)) << "the sweep has not run yet";

  place.run();
  EXPECT_TRUE(writes.get());
  EXPECT_FALSE(std::filesystem::exists(config_left));
  EXPECT_FALSE(std::filesystem::exists(thread_left));
  EXPECT_EQ(common::read_file(temp / "preferences.json", 64).bytes, "{\"experience\":1}");
  EXPECT_EQ(common::read_file(temp / "threads" / "index.json", 64).bytes, "{\"index\":1}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kelvara: removed 1 temporary file left by interrupted saves\n"
            "threads: removed 1 temporary file left by interrupted saves\n");
}

// A sweep that never runs (the program ends first) removes nothing.
TEST(LeftoverSweep, ASweepDroppedUnrunRemovesNothing) {
  TempFolder temp;
  const auto left = stale_temporary(temp.path(), "updates");
  {
    asio::io_context place;
    start_leftover_sweep(temp.path(), kNow, place.get_executor());
  }
  EXPECT_TRUE(common::write_atomically(temp / "updates.json", "{}").ok());
  EXPECT_TRUE(std::filesystem::exists(left));
}

// A quit stops a sweep under way before its next file, in either folder: the
// runtime's end never waits for the rest of a large folder.
TEST(LeftoverSweep, AStopEndsTheSweepBeforeItsNextFile) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "threads");
  const auto config_left = stale_temporary(temp.path(), "preferences");
  const auto thread_left = stale_temporary(temp / "threads", "index");
  std::stop_source quit;
  quit.request_stop();
  asio::io_context place;
  start_leftover_sweep(temp.path(), kNow, place.get_executor(), quit.get_token());
  ::testing::internal::CaptureStderr();
  place.run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::exists(config_left));
  EXPECT_TRUE(std::filesystem::exists(thread_left));
}

TEST(LeftoverSweep, SaysInOneLineWhatCouldNotBeClearedAndInOneWhatWent) {
  struct Case {
    common::TemporarySweep sweep;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, {}},
      {{2, 0, {}}, {"threads: removed 2 temporary files left by interrupted saves"}},
      {{0, 1, {"cannot open /c/threads: Permission denied"}},
       {"threads: could not clear a left-over temporary file: cannot open /c/threads: "
        "Permission denied"}},
      {{0, 2, {"cannot remove /c/a: x", "cannot remove /c/b: x"}},
       {"threads: could not clear 2 left-over temporary files: cannot remove /c/a: x; "
        "cannot remove /c/b: x"}},
      {{1, 100000, {"cannot remove /c/a: x", "cannot remove /c/b: x", "cannot remove /c/c: x"}},
       {"threads: could not clear 100000 left-over temporary files, the first: cannot remove "
        "/c/a: x; cannot remove /c/b: x; cannot remove /c/c: x",
        "threads: removed 1 temporary file left by interrupted saves"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sweep_lines("threads", c.sweep), c.lines);
}

}  // namespace
}  // namespace app
