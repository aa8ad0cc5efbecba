/*
 * Checks the platform layer against real folders, child processes and signals, and its pure
 * functions against tables of cases. Tests that need files work below a TempFolder, and the
 * environment and the proc folder are passed in, so the folder and process-list tests depend on
 * neither the user's settings nor the machine's processes. The opener reports through a callback,
 * which a small waiting helper turns back into a value the test thread can check. Table-driven
 * tests attach the case's name or input to most checks, so a failure tells which row broke.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_folder.hpp"
#include "platform/assets.hpp"
#include "platform/folders_linux.hpp"
#include "platform/menu.hpp"
#include "platform/opener_linux.hpp"
#include "platform/process_list_linux.hpp"
#include "platform/quit_signals_linux.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using common::testing::TempFolder;

// The lookup holds its own copy of the map, so it may outlive the argument. An absent name gives
// no value while an empty one gives an empty string, a difference the XDG cases need.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Follows symbolic links, so for a link this is the target's mode. The mask keeps the permission
// bits and the sticky, setuid and setgid bits, and drops the file type. If stat fails, the check
// is recorded as failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(XdgFolders, ConfigFolderFollowsTheXdgRules) {
  TempFolder temp;
  const std::string home = (temp.path() / "home").string();
  const std::string xdg = (temp.path() / "xdg").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  // Neither the home nor the xdg folder is made beforehand, so resolving has to create the missing
  // parents as well. The last three rows resolve to the same folder: the first of them creates it
  // and the others find it there.
  const Case cases[] = {
      {"absolute XDG_CONFIG_HOME wins", {{"HOME", home}, {"XDG_CONFIG_HOME", xdg}}, fs::path(xdg)},
      {"unset falls back to ~/.config", {{"HOME", home}}, fs::path(home) / ".config"},
      {"empty falls back to ~/.config",
       {{"HOME", home}, {"XDG_CONFIG_HOME", ""}},
       fs::path(home) / ".config"},
      {"relative is ignored, never the working directory",
       {{"HOME", home}, {"XDG_CONFIG_HOME", "relative/dir"}},
       fs::path(home) / ".config"},
  };
  for (const Case& c : cases) {
    XdgFolders folders("app.example.test", env_of(c.env));
    auto resolved = folders.config_folder();
    ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error();
    EXPECT_EQ(resolved.value(), c.expected / "app.example.test") << c.name;
    EXPECT_EQ(mode_of(resolved.value()), 0700u) << c.name;
  }
}

TEST(XdgFolders, ResolvesOnceAndKeepsTheAnswer) {
  TempFolder temp;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (temp.path() / "a").string()}};
  // Captures the map by reference, unlike env_of, so the change made below would reach a second
  // lookup if there were one.
  XdgFolders folders("id", [&env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
  auto first = folders.config_folder();
  ASSERT_TRUE(first.ok());
  env["XDG_CONFIG_HOME"] = (temp.path() / "b").string();
  auto second = folders.config_folder();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
  // Equal answers alone would not show that the new location was left untouched, so its absence is
  // checked too.
  EXPECT_FALSE(fs::exists(temp.path() / "b"));
}

TEST(XdgFolders, DataAndCacheFoldersHaveTheirOwnDefaults) {
  TempFolder temp;
  const std::string home = temp.path().string();
  XdgFolders folders("id", env_of({{"HOME", home}}));
  ASSERT_TRUE(folders.data_folder().ok());
  EXPECT_EQ(folders.data_folder().value(), temp.path() / ".local/share/id");
  ASSERT_TRUE(folders.cache_folder().ok());
  EXPECT_EQ(folders.cache_folder().value(), temp.path() / ".cache/id");
}

TEST(MakePrivateFolder, TightensAnExistingFolderAndRefusesAFile) {
  TempFolder temp;
  const fs::path open_folder = temp.path() / "open";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ASSERT_TRUE(make_private_folder(open_folder).ok());
  EXPECT_EQ(mode_of(open_folder), 0700u);

  // The path exists but is a regular file, so the call must fail rather than accept it.
  const fs::path file = temp.path() / "file";
  std::ofstream(file) << "x";
  auto refused = make_private_folder(file);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("is not a folder"), std::string::npos);
}

TEST(MakePrivateFolder, LeavesALinksTargetAloneAndRefusesFoldersOthersCanWrite) {
  TempFolder temp;
  struct Case {
    const char* name;
    mode_t target_mode;
    bool linked;
    bool accepted;
    mode_t mode_after;  // the target's
  };
  // The same 01777 folder is tightened when named directly but refused and left as it is when
  // reached through a link. Behind a link, write permission for the group alone is enough to
  // refuse: 0775 has the group write bit 020 set, while 0755 has neither 020 nor 002.
  const Case cases[] = {
      {"own folder, open to all", 01777, false, true, 0700},
      {"link to a shared folder", 01777, true, false, 01777},
      {"link to a folder only its owner writes", 0755, true, true, 0755},
      {"link to a folder others write", 0775, true, false, 0775},
  };
  for (const Case& c : cases) {
    const fs::path target = temp.path() / (std::string(c.name) + " target");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so chmod sets the exact bits the case asks for.
    ASSERT_EQ(::chmod(target.c_str(), c.target_mode), 0);
    fs::path folder = target;
    if (c.linked) {
      folder = temp.path() / c.name;
      fs::create_directory_symlink(target, folder);
    }
    auto made = make_private_folder(folder);
    EXPECT_EQ(made.ok(), c.accepted) << c.name;
    // The error is read only when there is one; a call that succeeded against expectation has
    // already been reported by the check above.
    if (!c.accepted && !made.ok()) {
      EXPECT_NE(made.error().find("can be written by other users"), std::string::npos) << c.name;
    }
    // Looks at the target even for linked cases, since its mode is what must not change.
    EXPECT_EQ(mode_of(target), c.mode_after) << c.name;
  }
}

TEST(MakePrivateFolder, RefusesAFolderOfAnotherUser) {
  TempFolder temp;
  fs::path folder = temp.path() / "theirs";
  // Only a privileged process can give a folder away with chown. Other users get a link to "/"
  // instead, which root owns, so both branches end at a folder of a different user.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  } else {
    fs::create_directory_symlink("/", folder);  // root's folder
  }
  auto made = make_private_folder(folder);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("belongs to another user"), std::string::npos) << made.error();
  // In the linked branch this reads the mode of "/" itself, so the check expects the root folder
  // to be 0755.
  EXPECT_EQ(mode_of(folder), 0755u) << "another user's folder is never changed";
}

// Waits for the opener's callback, which arrives on another thread.
class Outcome {
 public:
  // The callback keeps a pointer to this object, so the Outcome must live until the callback has
  // run; the tests make sure of it by calling wait() before they return.
  std::function<void(common::Status<std::string>)> callback() {
    return [this](common::Status<std::string> status) {
      std::lock_guard lock(mutex_);
      status_ = std::move(status);
      // Notifying under the lock keeps the waiter from returning, and the test from destroying the
      // condition variable, before notify_all is done.
      ready_.notify_all();
    };
  }
  common::Status<std::string> wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a status that came before the wait, as when the program could not be
    // started, be seen at once, and it absorbs spurious wakeups. There is no time limit: a
    // callback that never comes hangs the test.
    ready_.wait(lock, [this] { return status_.has_value(); });
    return *status_;
  }
  bool arrived() {
    std::lock_guard lock(mutex_);
    return status_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  // Empty until the callback has run, which tells "not yet" apart from a reported failure.
  std::optional<common::Status<std::string>> status_;
};

TEST(ProgramOpener, ReportsTheProgramsOutcome) {
  struct Case {
    const char* program;
    bool ok;
    const char* error_part;
  };
  // The standard `true` and `false` commands ignore the address and exit with 0 and 1; the third
  // name is meant to be on no PATH, so starting it fails.
  const Case cases[] = {
      {"true", true, ""},
      {"false", false, "exited with status 1"},
      {"kelvara-no-such-opener", false, "could not be started"},
  };
  for (const Case& c : cases) {
    ProgramOpener opener(c.program);
    Outcome outcome;
    opener.open("https://example.invalid/", outcome.callback());
    auto status = outcome.wait();
    EXPECT_EQ(status.ok(), c.ok) << c.program;
    if (!c.ok) {
      EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
    }
  }
}

TEST(ProgramOpener, ReturnsWhileTheProgramStillRuns) {
  TempFolder temp;
  // The program blocks until the test writes to the fifo it is given.
  const fs::path script = temp.path() / "slow-opener";
  // The address reaches the script as "$1", so the test passes the fifo's path as the address.
  // Opening a fifo for reading blocks until a writer opens it, which holds the script at this
  // line.
  std::ofstream(script) << "#!/bin/sh\nread line < \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path fifo = temp.path() / "gate";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  ProgramOpener opener(script.string());
  Outcome outcome;
  opener.open(fifo.string(), outcome.callback());
  // Cannot race with a fast script: nothing has opened the fifo for writing yet, so the script
  // cannot have finished.
  EXPECT_FALSE(outcome.arrived());
  // Opening for writing waits in turn until the script has opened its end. The line then lets
  // `read` succeed, and the script exits with 0.
  std::ofstream(fifo) << "go\n";
  EXPECT_TRUE(outcome.wait().ok());
}

// Kelvara blocks its quit signals on every thread: the program it starts
// for the producer has none blocked, and none ignored that the process
// ignores, or the browser would outlive every Ctrl+C and hang-up.
TEST(ProgramOpener, StartsTheProgramWithTheDefaultSignalMaskAndDispositions) {
  TempFolder temp;
  const fs::path script = temp.path() / "mask-opener";
  // $$ is the shell's own process id, so the report shows the signal state of the program that was
  // started, not that of grep.
  std::ofstream(script) << "#!/bin/sh\ngrep -E '^Sig(Blk|Ign):' /proc/$$/status > \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path report = temp.path() / "report";

  // Both states would pass to a child by default: a blocked mask is inherited from the thread that
  // spawns it, and an ignored signal stays ignored across exec. Setting them here makes the check
  // fail if the opener stops resetting them.
  const sigset_t quit = quit_signals();
  sigset_t mask_before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit, &mask_before), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction usr1_before = {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &usr1_before), 0);
  ProgramOpener opener(script.string());
  Outcome outcome;
  opener.open(report.string(), outcome.callback());
  const auto status = outcome.wait();
  // Restored before the next assertion, because a failing ASSERT leaves the test at once and would
  // carry the changed signal state into later tests.
  sigaction(SIGUSR1, &usr1_before, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ASSERT_TRUE(status.ok()) << status.error();

  std::ifstream lines(report);
  std::map<std::string, unsigned long long> masks;
  // A line such as "SigBlk:" followed by sixteen hex digits splits at the white space, so the keys
  // keep their colon.
  for (std::string name, value; lines >> name >> value;)
    masks[name] = std::stoull(value, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << "the report names SigBlk and SigIgn";
  EXPECT_EQ(masks["SigBlk:"], 0u) << "no signal blocked";
  // Signal n is bit n-1 of the mask. Where SIGUSR1 is 10, as on x86, that is bit 9, or 0x200.
  EXPECT_EQ(masks["SigIgn:"] & (1ull << (SIGUSR1 - 1)), 0u) << "SIGUSR1 not ignored";
}

TEST(ProcFsProcessList, ReadsTheNameOfEveryNumberedEntry) {
  TempFolder proc;
  // Entry 77 holds 15 bytes and a line feed, the longest name the kernel keeps. "self" is a real
  // name in /proc but not a number, so its content must not show up in the result.
  const std::pair<const char*, const char*> entries[] = {
      {"1", "systemd\n"}, {"4242", "Live\n"}, {"77", "Ableton Live 12\n"}, {"self", "bash\n"}};
  for (const auto& [entry, comm] : entries) {
    fs::create_directory(proc.path() / entry);
    std::ofstream(proc.path() / entry / "comm") << comm;
  }
  fs::create_directory(proc.path() / "5");  // a process that ended while the list was read
  auto names = ProcFsProcessList(proc.path()).names(std::chrono::seconds(5));
  ASSERT_TRUE(names.ok()) << names.error();
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Ableton Live 12\n", "Live\n", "systemd\n"}));

  // No list at all, or no time to read it whole, is an error rather than a partial list.
  EXPECT_FALSE(ProcFsProcessList(proc.path() / "missing").names(std::chrono::seconds(5)).ok());
  // With no budget the deadline is the starting time itself, so the check before the first entry
  // already fails.
  EXPECT_FALSE(ProcFsProcessList(proc.path()).names(std::chrono::milliseconds(0)).ok());
}

TEST(Accelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    bool valid, primary, shift, alt;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+,", true, true, false, false, ","},
      {"CmdOrCtrl+Shift+Q", true, true, true, false, "Q"},
      {"Alt+F10", true, false, false, true, "F10"},
      {"Ctrl++", true, true, false, false, "+"},
      {"Hyper+K", false, false, false, false, ""},
      {"CmdOrCtrl+", false, false, false, false, ""},
      {"", false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    Accelerator parsed = parse_accelerator(c.text);
    EXPECT_EQ(parsed.valid, c.valid) << c.text;
    // For rejected text only `valid` is promised: "CmdOrCtrl+" leaves the whole text in the key,
    // not the empty string of its row.
    if (!c.valid) continue;
    EXPECT_EQ(parsed.primary, c.primary) << c.text;
    EXPECT_EQ(parsed.shift, c.shift) << c.text;
    EXPECT_EQ(parsed.alt, c.alt) << c.text;
    EXPECT_EQ(parsed.key, c.key) << c.text;
  }
}

TEST(Assets, ServesEveryPageFileTypeWithItsMimeType) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The upper-case .PNG row needs the extension compared without regard to case. In "/dir.v2/file"
  // the dot belongs to the folder, so the file counts as having no extension.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Ab3.js", "text/javascript; charset=utf-8"},
      {"/assets/index-hZRBfF9B.css", "text/css; charset=utf-8"},
      {"/assets/atkinson-hyperlegible-latin-400-normal-BrHNak5F.woff2", "font/woff2"},
      {"/assets/atkinson-hyperlegible-latin-700-normal-BK6Glc0m.woff", "font/woff"},
      {"/kelvara-mark.svg", "image/svg+xml"},
      {"/control-surface.PNG", "image/png"},
      {"/licenses/atkinson-hyperlegible-OFL.txt", "text/plain; charset=utf-8"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(Assets, FindsByExactPathWithTheRootAsIndex) {
  static const std::uint8_t index_bytes[] = {'<', '!', '>'};
  static const std::uint8_t script_bytes[] = {'1'};
  const Asset table[] = {{"/index.html", index_bytes}, {"/assets/a.js", script_bytes}};
  // Compares addresses, so the result must be the table's own entry and not an equal copy.
  EXPECT_EQ(find_asset(table, "/"), &table[0]);
  EXPECT_EQ(find_asset(table, ""), &table[0]);
  EXPECT_EQ(find_asset(table, "/assets/a.js"), &table[1]);
  // Unlike extensions, paths are matched by exact case, and ".." is not resolved: the last lookup
  // finds nothing although /index.html is in the table.
  EXPECT_EQ(find_asset(table, "/assets/A.js"), nullptr);
  EXPECT_EQ(find_asset(table, "/assets/../index.html"), nullptr);
}

}  // namespace
}  // namespace platform
