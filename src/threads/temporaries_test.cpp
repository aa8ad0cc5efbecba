#include "threads/temporaries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "threads/store.hpp"

namespace threads {
namespace {

// Only the temporaries of the store's own files go; the index, the threads,
// the files moved aside and anyone else's temporaries stay.
TEST(StaleTemporaries, OnlyThoseOfTheIndexAndTheThreadFilesGo) {
  common::testing::TempFolder folder;
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"index.0123456789abcdef.tmp", true},
      {"thread-0.0123456789abcdef.tmp", true},
      {"thread-42.fedcba9876543210.tmp", true},
      {"thread-.0123456789abcdef.tmp", false},
      {"thread-x.0123456789abcdef.tmp", false},
      {"thread-42.json.0123456789abcdef.tmp", false},
      {"preferences.0123456789abcdef.tmp", false},
      {"index.json", false},
      {"thread-42.json", false},
      {"thread-42.json.corrupt", false},
  };
  for (const Case& c : cases) {
    const auto path = folder / c.name;
    ASSERT_TRUE(common::write_atomically(path, c.name).ok());
    const timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
  }
  const common::TemporarySweep sweep = remove_stale_temporaries(folder.path(), 2);
  EXPECT_TRUE(sweep.errors.empty());
  EXPECT_EQ(sweep.removed, 3u);
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
}

// A save whose process dies while it writes the thread file leaves the
// writer's own temporary file, which the sweep knows as the store's.
TEST(StaleTemporaries, TheFileOfASaveKilledMidWriteGoes) {
  common::testing::TempFolder config;
  const std::filesystem::path folder = config / "threads";
  Thread thread;
  thread.exchanges.resize(50);
  for (Exchange& exchange : thread.exchanges) exchange.answer = std::string(1000, 'a');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file size limit ends the process in the middle of the thread file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)save(folder, "set", std::nullopt, thread);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().starts_with("thread-0.") && left.front().ends_with(".tmp"))
      << left.front();

  EXPECT_EQ(remove_stale_temporaries(folder, 0).removed, 0u) << "not stale yet";
  const common::TemporarySweep sweep =
      remove_stale_temporaries(folder, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(sweep.errors.empty());
  EXPECT_EQ(sweep.removed, 1u);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Makes `path` impossible to remove: a folder without write permission stops
// an ordinary user, the immutable flag stops root. False when neither can be
// had here.
bool make_unremovable(const std::filesystem::path& folder, const std::filesystem::path& file) {
  if (::geteuid() != 0) return ::chmod(folder.c_str(), 0500) == 0;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool made = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_IMMUTABLE_FL;
  made = made && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return made;
}

void make_removable(const std::filesystem::path& folder, const std::filesystem::path& file) {
  ::chmod(folder.c_str(), 0700);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

// A folder of temporaries that cannot be removed is counted whole, but only
// the first few reasons are kept: the start-up's line stays one line.
TEST(StaleTemporaries, ThoseThatCannotBeRemovedAreCountedWithTheFirstFewReasons) {
  common::testing::TempFolder config;
  const std::filesystem::path folder = config / "threads";
  std::filesystem::create_directory(folder);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(folder / ("thread-" + std::to_string(i) + ".0123456789abcdef.tmp"));
    ASSERT_TRUE(common::write_atomically(files.back(), "{}").ok());
    const timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files.back().c_str(), long_ago, 0), 0);
  }
  bool held = true;
  for (const auto& file : files) held = held && make_unremovable(folder, file);
  if (!held) {
    for (const auto& file : files) make_removable(folder, file);
    GTEST_SKIP() << "neither a read-only folder nor the immutable flag holds a file here";
  }
  const common::TemporarySweep sweep = remove_stale_temporaries(folder, 2);
  for (const auto& file : files) make_removable(folder, file);

  EXPECT_EQ(sweep.removed, 0u);
  EXPECT_EQ(sweep.failed, files.size());
  ASSERT_EQ(sweep.errors.size(), common::kSweepErrorsKept);
  for (const std::string& error : sweep.errors)
    EXPECT_TRUE(error.starts_with("cannot remove " + folder.string() + "/thread-")) << error;
}

}  // namespace
}  // namespace threads
