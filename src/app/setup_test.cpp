#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/build_values.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/test_support.hpp"
#include "command/handler.hpp"
#include "common/files.hpp"
#include "deltas/coalescer.hpp"
#include "osc/connection_status.hpp"
#include "platform/fake_shell.hpp"
#include "platform/folders_linux.hpp"
#include "proxy/proxy.hpp"
#include "settings/settings.hpp"
#include "tools/tool_context.hpp"
#include "trace/trace.hpp"
#include "updates/updates.hpp"

namespace app {
namespace {

using testing::FixedFolders;
using testing::ManualOpener;
using testing::TempFolder;

// One start-up over a fake shell; the link binds any free port.
struct StartUp {
  explicit StartUp(platform::Folders& folders) : env{shell, folders, runtime, opener} {
    env.link_port = 0;
    env.connector_port = 1;
  }
  ~StartUp() { runtime.stop(); }
  // The services, kept for the test; the start's error otherwise.
  common::Status<std::string> run() {
    auto built = run_setup(env);
    if (!built.ok()) return common::err(built.error());
    shared.emplace(std::move(built).value());
    return common::ok_unit;
  }

  platform::FakeShell shell;
  ManualOpener opener;
  common::Runtime runtime{1, 1};
  SetupEnv env;
  std::optional<Services> shared;
};

// Waits until the blocking pool's one thread has done what was handed to it
// so far, the start-up's sweep among it.
void wait_for_sweep(StartUp& start) {
  std::promise<void> reached;
  asio::post(start.runtime.blocking_pool(), [&reached] { reached.set_value(); });
  reached.get_future().wait();
}

bool link_slot_filled(const Services& shared) {
  auto held = shared.tools.link->with([](tools::QuerierHandle& slot) { return bool(slot); });
  return held.ok() && held.value();
}

TEST(Setup, BuildsTheServicesAndStartsTheLink) {
  TempFolder temp;
  FixedFolders folders(temp.path());
  StartUp start(folders);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start.run().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const Services& shared = *start.shared;

  ASSERT_TRUE(shared.updates);
  EXPECT_EQ(shared.updates->state().channel, updates::Channel::Stable);
  ASSERT_TRUE(shared.connection_status);
  EXPECT_EQ(*shared.connection_status->lock().value(), osc::ConnectionStatus::bound_status());
  ASSERT_TRUE(shared.mirror);
  EXPECT_EQ(shared.tools.mirror, shared.mirror) << "the tools read the same mirror";
  EXPECT_TRUE(shared.trace);
  ASSERT_TRUE(shared.proxy);
  ASSERT_TRUE(shared.model);
  EXPECT_EQ(shared.model->config_folder, temp.path());
  EXPECT_EQ(shared.config_folder.path, temp.path());
  EXPECT_EQ(shared.proxy->outbox_path(), temp.path() / "pilot-outbox.json");
  EXPECT_TRUE(start.shell.installed_menu.has_value());
  EXPECT_TRUE(link_slot_filled(shared));
}

TEST(Setup, ATakenPortLeavesKelvaraRunningWithoutALiveLink) {
  // Hold the link's port for the test (if another program holds it, it is taken all the same).
  asio::io_context io;
  asio::ip::udp::socket holder(io);
  asio::error_code ignored;
  holder.open(asio::ip::udp::v4(), ignored);
  holder.bind({asio::ip::make_address_v4("127.0.0.1"), 11001}, ignored);

  TempFolder temp;
  FixedFolders folders(temp.path());
  StartUp start(folders);
  start.env.link_port = osc::socket::kLocalPort;  // the application's own bind of 127.0.0.1:11001

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start.run().ok());
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "failed to bind OSC socket: Address already in use\n");
  const Services& shared = *start.shared;
  EXPECT_FALSE(link_slot_filled(shared)) << "no query engine, so nothing is ever sent to Live";
  ASSERT_TRUE(shared.model) << "everything before the bind is still set up";

  command::Handler<Services> handler(start.runtime, shared, command_table());
  testing::Answers answers;
  ASSERT_TRUE(handler.handle("connection_status", common::Json::object(), answers.respond()));
  EXPECT_EQ(answers.wait_for(0).json(),
            R"({"status":"bind_failed","port":11001,"error":"Address already in use"})");

  // A tool call still answers, with nothing read, and is recorded in the trace.
  ASSERT_TRUE(handler.handle("execute_tool",
                             {{"name", "get_mixer"}, {"args", common::Json::object()}},
                             answers.respond()));
  const std::string result = answers.wait_for(1).json();
  EXPECT_EQ(result.rfind(R"({"value":null,)", 0), 0u) << result;
  EXPECT_NE(result.find(R"("fresh":false)"), std::string::npos) << result;
  ASSERT_TRUE(handler.handle("trace", common::Json::object(), answers.respond()));
  EXPECT_NE(answers.wait_for(2).json().find(R"("name":"get_mixer")"), std::string::npos);
}

TEST(Setup, AnUnresolvableFolderOrAMenuThatCannotBeSetStopsTheStart) {
  {
    FixedFolders folders(common::err(std::string("no home folder")));
    StartUp start(folders);
    auto status = start.run();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no home folder");
    EXPECT_FALSE(start.shell.installed_menu.has_value());
  }
  {
    TempFolder temp;
    FixedFolders folders(temp.path());
    StartUp start(folders);
    start.shell.fail_set_menu = true;
    auto status = start.run();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "menu refused");
  }
  {
    // Session tokens never travel as plain HTTP beyond this machine.
    TempFolder temp;
    FixedFolders folders(temp.path());
    StartUp start(folders);
    ::setenv("KELVARA_SERVICE_ORIGIN", "http://example.org", 1);
    auto status = start.run();
    ::unsetenv("KELVARA_SERVICE_ORIGIN");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(
        status.error().starts_with("pilot: refusing service origin \"http://example.org\""));
  }
}

TEST(Setup, AConfigurationFolderLinkedToASharedFolderStopsTheStartAndStaysAsItIs) {
  TempFolder temp;
  const std::filesystem::path shared_folder = temp.path() / "shared";
  ASSERT_EQ(::mkdir(shared_folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared_folder.c_str(), 01777), 0);
  std::filesystem::create_directories(temp.path() / "config");
  std::filesystem::create_directory_symlink(shared_folder,
                                            temp.path() / "config" / kBundleIdentifier);
  platform::XdgFolders folders(std::string(kBundleIdentifier),
                               [&](const std::string& name) -> std::optional<std::string> {
                                 if (name == "XDG_CONFIG_HOME") return temp.path() / "config";
                                 return std::nullopt;
                               });
  StartUp start(folders);
  auto status = start.run();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("can be written by other users"), std::string::npos)
      << status.error();
  struct stat info {};
  ASSERT_EQ(::stat(shared_folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u) << "the shared folder keeps its sticky bit";
}

// Saves cut off by a killed process leave their temporary files; the next
// start clears the stale ones of the files Kelvara replaces, and only those.
TEST(Setup, ClearsStaleTemporaryFilesThatInterruptedSavesLeft) {
  TempFolder temp;
  const std::filesystem::path threads = temp.path() / "threads";
  std::filesystem::create_directory(threads);
  struct Case {
    std::filesystem::path path;
    bool removed;
  };
  const Case cases[] = {
      {temp.path() / "preferences.0123456789abcdef.tmp", true},
      {temp.path() / "updates.0123456789abcdef.tmp", true},
      {temp.path() / "support-reports.0123456789abcdef.tmp", true},
      {temp.path() / "pilot-outbox.0123456789abcdef.tmp", true},
      {threads / "thread-7.0123456789abcdef.tmp", true},
      {temp.path() / "settings.0123456789abcdef.tmp", false},  // never written by Kelvara
      {temp.path() / "thread-7.0123456789abcdef.tmp", false},  // not in the thread folder
      {threads / "preferences.0123456789abcdef.tmp", false},
      {temp.path() / "settings.json", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(common::write_atomically(c.path, "{}").ok());
    std::filesystem::last_write_time(
        c.path, std::filesystem::last_write_time(c.path) - std::chrono::hours(2));
  }
  const std::filesystem::path fresh = temp.path() / "preferences.1111111111111111.tmp";
  ASSERT_TRUE(common::write_atomically(fresh, "{}").ok());

  FixedFolders folders(temp.path());
  StartUp start(folders);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start.run().ok());
  wait_for_sweep(start);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kelvara: removed 4 temporary files left by interrupted saves\n"
            "threads: removed 1 temporary file left by interrupted saves\n");
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(std::filesystem::exists(fresh)) << "perhaps another process's write in progress";
}

// A gate that threads wait at until it is opened; opening it again does nothing.
class Gate {
 public:
  void open() {
    {
      const std::scoped_lock guard(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // False when `bound` passed first.
  bool wait_for(std::chrono::steady_clock::duration bound) {
    std::unique_lock guard(lock_);
    return opened_.wait_for(guard, bound, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by lock_
};

// The start-up's sweep of stale temporaries may take seconds; the commands
// that write the configuration folder meanwhile answer at once, on the main
// thread (set_experience) and on the runtime (set_update_channel), and do not
// hold up the commands behind them. The sweep, once it runs, leaves their
// files alone.
TEST(Setup, CommandsThatWriteTheFolderAnswerWhileTheSweepIsHeldUp) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "threads");
  const std::filesystem::path stale[] = {temp / "preferences.0123456789abcdef.tmp",
                                         temp / "threads" / "index.0123456789abcdef.tmp"};
  for (const auto& path : stale) {
    ASSERT_TRUE(common::write_atomically(path, "{}").ok());
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) - std::chrono::hours(2));
  }
  FixedFolders folders(temp.path());
  StartUp start(folders);
  // The blocking pool's only thread waits at the gate, and the sweep handed
  // to the pool behind it with it.
  Gate sweep_may_run;
  asio::post(start.runtime.blocking_pool(),
             [&sweep_may_run] { (void)sweep_may_run.wait_for(std::chrono::hours(1)); });
  // A command that waited for the sweep would wait for ever: past a bound the
  // watchdog lets the sweep run, so that the test fails instead of hanging.
  Gate answered;
  std::atomic<bool> let_go_by_watchdog{false};
  std::thread watchdog([&] {
    if (answered.wait_for(std::chrono::minutes(1))) return;
    let_go_by_watchdog = true;
    sweep_may_run.open();
  });

  ::testing::internal::CaptureStderr();
  const bool started = start.run().ok();
  testing::Answers answers;
  bool stale_still_there = false;
  if (started) {
    command::Handler<Services> handler(start.runtime, *start.shared, command_table());
    handler.handle("set_experience", {{"experience", "new_to_live"}}, answers.respond());
    (void)answers.wait_for(0);
    handler.handle("set_update_channel", {{"channel", "pilot"}}, answers.respond());
    (void)answers.wait_for(1);
    handler.handle("connection_status", common::Json::object(), answers.respond());
    (void)answers.wait_for(2);
    stale_still_there = std::filesystem::exists(stale[0]) && std::filesystem::exists(stale[1]);
  }
  answered.open();
  watchdog.join();
  sweep_may_run.open();
  ASSERT_TRUE(started);
  wait_for_sweep(start);
  const std::string lines = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(let_go_by_watchdog.load()) << "the commands waited for the sweep";
  EXPECT_TRUE(stale_still_there) << "the sweep ran before the commands answered";
  EXPECT_EQ(answers.wait_for(0).json(), "null");
  EXPECT_TRUE(answers.wait_for(1).json().starts_with(R"({"channel":"pilot",)"))
      << answers.wait_for(1).json();
  EXPECT_EQ(answers.wait_for(2).json(), R"({"status":"bound"})");
  EXPECT_EQ(common::read_file(temp / "preferences.json", 64).bytes,
            R"({"experience":"new_to_live"})");
  EXPECT_EQ(common::read_file(temp / "updates.json", 64).bytes, R"({"channel":"pilot"})");
  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(lines,
            "kelvara: removed 1 temporary file left by interrupted saves\n"
            "threads: removed 1 temporary file left by interrupted saves\n");
}

TEST(Setup, ADefaultMenuWithoutLeadingSubmenuIsNoObstacle) {
  TempFolder temp;
  FixedFolders folders(temp.path());
  StartUp start(folders);
  start.shell.default_menu_value =
      platform::Menu{{platform::MenuEntry::predefined("quit", "Quit")}};
  ASSERT_TRUE(start.run().ok());
  ASSERT_TRUE(start.shell.installed_menu.has_value());
  EXPECT_EQ(start.shell.installed_menu->entries.size(), 1u);
}

TEST(PruneLine, WritesOnlyFailuresAndDrops) {
  struct Case {
    common::Result<std::size_t, std::string> outcome;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {std::size_t{0}, std::nullopt},
      {std::size_t{1}, "threads: dropped 1 not opened in thirty days"},
      {std::size_t{12}, "threads: dropped 12 not opened in thirty days"},
      {common::err(std::string("permission denied")), "threads: prune failed: permission denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(prune_line(c.outcome), c.line);
}

}  // namespace
}  // namespace app
