// Every file Kelvara keeps in its configuration folder (the report queue among
// them), against what a damaged or hostile folder may hold in its place: a
// FIFO, a link to /dev/zero, a link to a file outside the folder, a folder.
// A read answers the file's unreadable case at once; a write replaces the
// name or fails, and never writes through a link. Each case runs in a child
// process with a time limit and capped memory, so a hang or an endless read
// fails the case instead of the test run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "proxy/outbox.hpp"
#include "proxy/write_private.hpp"
#include "reports/store.hpp"
#include "settings/settings.hpp"
#include "settings/update_channel.hpp"
#include "threads/commands.hpp"
#include "threads/store.hpp"
#include "updates/updates.hpp"

namespace reports {
namespace {

namespace fs = std::filesystem;

enum class Planted { Fifo, LinkToZero, LinkOutside, Folder };

const char* name_of(Planted planted) {
  switch (planted) {
    case Planted::Fifo:
      return "a FIFO";
    case Planted::LinkToZero:
      return "a link to /dev/zero";
    case Planted::LinkOutside:
      return "a link out of the folder";
    case Planted::Folder:
      return "a folder";
  }
  return "?";
}

constexpr Planted kEveryKind[] = {Planted::Fifo, Planted::LinkToZero, Planted::LinkOutside,
                                  Planted::Folder};

void plant(Planted planted, const fs::path& at, const fs::path& outside_file) {
  fs::create_directories(at.parent_path());
  switch (planted) {
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Planted::LinkToZero:
      fs::create_symlink("/dev/zero", at);
      break;
    case Planted::LinkOutside:
      fs::create_symlink(outside_file, at);
      break;
    case Planted::Folder:
      fs::create_directories(at / "inside");
      break;
  }
}

// Lets the child's memory grow by a bounded amount only: an endless read
// ends it instead of the machine.
void cap_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used_kib = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) used_kib = std::stoull(line.substr(7));
  }
  const rlim_t cap = used_kib * 1024 + (rlim_t{512} << 20);
  const rlimit limit{cap, cap};
  ::setrlimit(RLIMIT_AS, &limit);
}

// `run`'s answer from a child process; "hung" when it gives none within ten
// seconds, "crashed" when the child dies.
std::string in_child(const std::function<std::string()>& run) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    cap_memory();
    const std::string answer = run();
    if (::write(out[1], answer.data(), answer.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  bool hung = false;
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0) {
      hung = true;
      break;
    }
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (hung) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (hung) return "hung";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "crashed";
  return answer;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

threads::Thread a_thread() {
  threads::Thread thread;
  thread.goal = "louder";
  thread.saved_at = 1;
  return thread;
}

// The index and one thread file, as a save writes them.
void save_a_thread(const fs::path& config) {
  const fs::path folder = threads::threads_folder(config);
  fs::create_directories(folder);
  ASSERT_TRUE(threads::save(folder, "A", std::nullopt, a_thread()).ok());
}

// A file read at start-up or by a command: `prepare` writes a good copy of it
// (and whatever it needs beside it) into a configuration folder; `read`
// answers what the reader made of it.
struct ReadCase {
  const char* file;
  std::function<void(const fs::path& config)> prepare;
  std::function<std::string(const fs::path& config)> read;
  std::string readable;    // the answer for the good copy
  std::string unreadable;  // the answer for anything else in its place
};

std::vector<ReadCase> read_cases() {
  return {
      {"updates.json",
       [](const fs::path& config) {
         ASSERT_TRUE(settings::save_update_channel(config, updates::Channel::Pilot).ok());
       },
       [](const fs::path& config) -> std::string {
         return updates::Updates::load(config)->state().channel == updates::Channel::Pilot
                    ? "pilot"
                    : "stable";
       },
       "pilot", "stable"},
      {"settings.json",
       [](const fs::path& config) {
         ASSERT_TRUE(common::write_atomically(
                         config / "settings.json",
                         R"({"base_url":"https://provider.example","model":"m","api_key":"k"})")
                         .ok());
       },
       [](const fs::path& config) -> std::string {
         return settings::load(config).api_key.empty() ? "defaults" : "read";
       },
       "read", "defaults"},
      {"preferences.json",
       [](const fs::path& config) {
         ASSERT_TRUE(settings::save_experience(config, settings::Experience::NewToLive).ok());
       },
       [](const fs::path& config) -> std::string {
         return settings::load_experience(config) ? "read" : "none";
       },
       "read", "none"},
      {"threads/index.json", save_a_thread,
       [](const fs::path& config) -> std::string {
         return threads::read_index_file(threads::threads_folder(config)).damage ? "damaged"
                                                                                 : "read";
       },
       "read", "damaged"},
      {"threads/thread-0.json", save_a_thread,
       [](const fs::path& config) -> std::string {
         auto loaded = threads::load(threads::threads_folder(config), "A", std::nullopt, 2);
         if (!loaded.ok()) return "failed";
         return loaded.value() ? "read" : "none";
       },
       "read", "failed"},
      {"pilot-outbox.json",
       [](const fs::path& config) {
         ASSERT_TRUE(
             proxy::write_private(config / proxy::kOutboxFileName, proxy::outbox_text({})).ok());
       },
       [](const fs::path& config) -> std::string {
         return proxy::load_outbox(config / proxy::kOutboxFileName).pending_withdrawal ? "unusable"
                                                                                       : "read";
       },
       "read", "unusable"},
      {"support-reports.json",
       [](const fs::path& config) {
         ASSERT_TRUE(proxy::write_private(config / "support-reports.json", "[]").ok());
       },
       [](const fs::path& config) -> std::string {
         return reports::ReportStore::open(config / "support-reports.json", proxy::write_private)
                        ->unreadable()
                    ? "unreadable"
                    : "read";
       },
       "read", "unreadable"},
  };
}

TEST(ConfigFiles, AnythingButAFileOfItsOwnReadsAsUnreadableAtOnce) {
  for (const ReadCase& c : read_cases()) {
    common::testing::TempFolder outside;
    c.prepare(outside.path());
    ASSERT_EQ(in_child([&] { return c.read(outside.path()); }), c.readable) << c.file;
    for (Planted planted : kEveryKind) {
      SCOPED_TRACE(std::string(c.file) + " is " + name_of(planted));
      common::testing::TempFolder config;
      c.prepare(config.path());
      fs::remove(config.path() / c.file);
      plant(planted, config.path() / c.file, outside.path() / c.file);
      EXPECT_EQ(in_child([&] { return c.read(config.path()); }), c.unreadable);
    }
  }
}

// A file written by a command, and the names planted against it: the file's
// own name, and the temporary name a writer might be expected to use.
struct WriteCase {
  const char* planted_at;
  std::function<common::Status<std::string>(const fs::path& config)> write;
  const char* written;  // the file the write replaces
  // The thread store moves a damaged index aside (whatever it is) and writes a new one.
  bool moves_damage_aside = false;
};

std::vector<WriteCase> write_cases() {
  const auto channel = [](const fs::path& config) {
    return settings::save_update_channel(config, updates::Channel::Pilot);
  };
  const auto experience = [](const fs::path& config) {
    return settings::save_experience(config, settings::Experience::NewToLive);
  };
  const auto thread = [](const fs::path& config) {
    const fs::path folder = threads::threads_folder(config);
    fs::create_directories(folder);
    return threads::save(folder, "A", std::nullopt, a_thread());
  };
  const auto reports = [](const fs::path& config) {
    return proxy::write_private(config / "support-reports.json", "[]");
  };
  const auto outbox = [](const fs::path& config) {
    return proxy::write_private(config / proxy::kOutboxFileName, proxy::outbox_text({}));
  };
  return {
      {"updates.json", channel, "updates.json"},
      {"updates.tmp", channel, "updates.json"},
      {"preferences.json", experience, "preferences.json"},
      {"preferences.tmp", experience, "preferences.json"},
      {"threads/index.json", thread, "threads/index.json", true},
      {"threads/index.tmp", thread, "threads/index.json"},
      {"threads/thread-0.tmp", thread, "threads/index.json"},
      {"support-reports.json", reports, "support-reports.json"},
      {"support-reports.tmp", reports, "support-reports.json"},
      {"pilot-outbox.json", outbox, "pilot-outbox.json"},
      {"pilot-outbox.tmp", outbox, "pilot-outbox.json"},
  };
}

TEST(ConfigFiles, WritesReplaceWhateverHasTheNameAndNeverWriteThroughALink) {
  for (const WriteCase& c : write_cases()) {
    for (Planted planted : kEveryKind) {
      const bool at_target = std::string_view(c.planted_at) == c.written;
      // Something written through such a link would change the device for everyone.
      if (planted == Planted::LinkToZero && !at_target) continue;
      SCOPED_TRACE(std::string(c.planted_at) + " is " + name_of(planted));
      common::testing::TempFolder outside;
      common::testing::TempFolder config;
      const fs::path users_file = outside.path() / "notes.txt";
      std::ofstream(users_file) << "the producer's own notes";
      ::chmod(users_file.c_str(), 0644);
      plant(planted, config.path() / c.planted_at, users_file);

      const std::string answer =
          in_child([&] { return c.write(config.path()).ok() ? "written" : "failed"; });
      // A folder in the file's own place cannot be replaced; anything else is.
      const bool blocked = planted == Planted::Folder && at_target && !c.moves_damage_aside;
      EXPECT_EQ(answer, blocked ? "failed" : "written");
      EXPECT_EQ(contents(users_file), "the producer's own notes");
      EXPECT_EQ(mode_of(users_file), 0644u);
      if (answer == "written") {
        struct stat written {};
        ASSERT_EQ(::lstat((config.path() / c.written).c_str(), &written), 0);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        EXPECT_EQ(written.st_mode & 07777, 0600u);
      }
    }
  }
}

}  // namespace
}  // namespace reports
