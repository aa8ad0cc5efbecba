// The update commands against a scripted installer: each command's phases and
// texts, the lock, the time limits, and the channel file.

#include "updates/commands.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <thread>

namespace updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the installer will answer next, shared with the test.
struct Script {
  // Empty means that the check succeeds and finds no update.
  std::optional<Release> offered;
  // For this and the other error texts, an empty string means that the step succeeds.
  std::string check_error;
  std::string download_error;
  std::string install_error;
  std::string restart_error;
  // Applies to check and download only; install answers at once.
  std::chrono::milliseconds delay{0};
  // Counted at the start of each call, so failed attempts are included.
  int checks = 0, downloads = 0, installs = 0;
};

// Holds no state of its own. Each command builds a new installer, so the answers and counters live
// in the shared script, where they carry over from one command to the next.
class ScriptedInstaller final : public Installer {
 public:
  explicit ScriptedInstaller(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  common::Result<std::optional<Release>, std::string> check() override {
    ++script_->checks;
    // Really blocks the calling thread, as a slow request would. This is what lets the time limits
    // and the busy lock be observed.
    std::this_thread::sleep_for(script_->delay);
    if (!script_->check_error.empty()) return common::err(script_->check_error);
    return script_->offered;
  }
  common::Result<std::string, std::string> download(const Release& release) override {
    ++script_->downloads;
    std::this_thread::sleep_for(script_->delay);
    if (!script_->download_error.empty()) return common::err(script_->download_error);
    return "package of " + release.version;
  }
  common::Result<fs::path, std::string> install(const Release&, const std::string&) override {
    ++script_->installs;
    if (!script_->install_error.empty()) return common::err(script_->install_error);
    // The path carries the attempt number, so a test can tell which install the restart was given.
    // After one failed attempt, the next gives /opt/kelvara-2.
    return fs::path("/opt/kelvara-" + std::to_string(script_->installs) + "/bin/kelvara");
  }

 private:
  std::shared_ptr<Script> script_;
};

// The limits of the time-out cases, whose script waits 500 ms.
constexpr UpdateLimits kShortLimits{200ms, 200ms};

// Two releases with the same version but different signatures count as different packages, which
// is what the second parameter is for.
Release release(std::string version, std::string signature = "sig") {
  return Release{std::move(version), "Notes", "https://example.invalid/p.tar.gz",
                 std::move(signature)};
}

// Runs the commands on a single-threaded io_context and hands back their answers as text, so a
// whole view can be compared in one line. The installer's work still happens on other threads.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("kelvara-update-cmds-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    updates_ = Updates::load(folder_);
    app_.section = UpdaterSection{"a-key"};
    app_.service_origin = "https://service.example";
    app_.running_version = "0.2.13";
    // Captures the script pointer once, here. Tests must therefore change the object it points to
    // and not replace `script_`, or the installers would go on reading the old script.
    app_.make_installer = [script = script_](const InstallerSettings& settings)
        -> common::Result<std::unique_ptr<Installer>, std::string> {
      EXPECT_EQ(settings.request_limit, 120s);
      return std::unique_ptr<Installer>(new ScriptedInstaller(script));
    };
  }
  void TearDown() override { fs::remove_all(folder_); }

  template <class T>
  void start(asio::awaitable<T> task, std::optional<T>& out) {
    // The task and the output are passed as parameters because a coroutine keeps its parameters in
    // its frame. Captures would belong to the lambda temporary, which is destroyed as soon as this
    // statement ends. `out` is a reference, so it has to live until the context has run.
    asio::co_spawn(
        context_,
        [](asio::awaitable<T> task, std::optional<T>& out) -> asio::awaitable<void> {
          out.emplace(co_await std::move(task));
        }(std::move(task), out),
        asio::detached);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    start(std::move(task), out);
    // An io_context that ran out of work stays stopped, and without the restart every run after
    // the first would return at once and leave `out` empty.
    context_.restart();
    context_.run();
    return std::move(*out);
  }

  std::string view(const ViewResult& result) {
    return result.ok() ? result->to_json().dump() : "error: " + result.error();
  }
  std::string check() { return view(run(check_update(*updates_, app_, limits_))); }
  std::string download() { return view(run(download_update(*updates_, app_, limits_))); }
  std::string install() {
    const Restart restart = [this](const fs::path& program) -> common::Status<std::string> {
      // Recorded before the scripted failure, so a test sees the path of failed restarts as well.
      restarted_.push_back(program);
      if (!script_->restart_error.empty()) return common::err(script_->restart_error);
      return common::ok_unit;
    };
    auto result = run(install_update(*updates_, app_, restart, limits_));
    return result.ok() ? "installed" : "error: " + result.error();
  }
  // The lock taken for the probe is a temporary and is released when the expression ends, so
  // asking does not block the next command.
  bool lock_free() { return updates_->try_lock().has_value(); }

  asio::io_context context_;
  fs::path folder_;
  std::shared_ptr<Updates> updates_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  UpdaterApp app_;
  // Long enough for a scripted answer however busy the machine; the time-out
  // cases take kShortLimits.
  UpdateLimits limits_{30s, 30s};
  std::vector<fs::path> restarted_;
};

TEST_F(UpdateCommandsTest, CheckDownloadAndRecheck) {
  // Nothing is offered yet, so a successful check shows the idle phase with no version.
  EXPECT_EQ(check(),
            R"({"channel":"stable","phase":"idle","version":null,"notes":null,"message":null})");

  script_->offered = release("0.2.14");
  EXPECT_EQ(
      check(),
      R"({"channel":"stable","phase":"available","version":"0.2.14","notes":"Notes","message":null})");
  EXPECT_EQ(
      download(),
      R"({"channel":"stable","phase":"ready","version":"0.2.14","notes":"Notes","message":null})");
  // The same release again keeps the bytes.
  EXPECT_NE(check().find(R"("phase":"ready")"), std::string::npos);
  // The same version with another signature drops them.
  script_->offered = release("0.2.14", "another");
  EXPECT_NE(check().find(R"("phase":"available")"), std::string::npos);
  EXPECT_FALSE(updates_->state().downloaded);

  // Downloads again first, so that the withdrawn offer has both a release and a package to clear.
  ASSERT_NE(download().find("ready"), std::string::npos);
  script_->offered.reset();
  EXPECT_NE(check().find(R"("phase":"idle")"), std::string::npos);
  EXPECT_FALSE(updates_->state().found);
  EXPECT_FALSE(updates_->state().downloaded);
}

// The error view still shows version 0.2.14 because a failed check does not forget the earlier
// offer. The second half reaches the same path through the time limit, with a 500 ms answer
// against 200 ms.
TEST_F(UpdateCommandsTest, AFailedCheckIsAnErrorViewThatKeepsTheState) {
  script_->offered = release("0.2.14");
  check();
  script_->check_error = "Could not download the update feed: timeout.";
  EXPECT_EQ(
      check(),
      R"({"channel":"stable","phase":"error","version":"0.2.14","notes":"Notes","message":"Could not download the update feed: timeout."})");
  EXPECT_TRUE(updates_->state().found);

  script_->check_error.clear();
  script_->delay = 500ms;
  limits_ = kShortLimits;
  EXPECT_NE(check().find("The update check timed out. Try again."), std::string::npos);
}

// Each configuration is turned down before an installer exists, which the zero checks at the end
// confirm. A missing section and a key of only white space are told apart by their messages.
TEST_F(UpdateCommandsTest, RefusedConfigurations) {
  struct Case {
    std::optional<UpdaterSection> section;
    std::string origin;
    std::string message;
  };
  UpdaterSection insecure{"key"};
  insecure.accept_invalid_certificates = true;
  const std::vector<Case> cases = {
      {std::nullopt, "https://s.example", "App updates have no signing key configured."},
      {UpdaterSection{" \n"}, "https://s.example",
       "App updates have no signing key configured in this development build."},
      {insecure, "https://s.example", "App updates require secure transport."},
      {UpdaterSection{"key"}, "no scheme", "Invalid update endpoint: "},
      {UpdaterSection{"key"}, "http://127.0.0.1:8080",
       "App updates come only from Kelvara's HTTPS service, not from http://127.0.0.1:8080."},
  };
  for (const auto& c : cases) {
    app_.section = c.section;
    app_.service_origin = c.origin;
    const std::string answer = check();
    EXPECT_NE(answer.find(R"("phase":"error")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(c.message), std::string::npos) << answer;
    // Install refuses for the same reason before asking for downloaded bytes.
    EXPECT_NE(install().find(c.message), std::string::npos);
  }
  EXPECT_EQ(script_->checks, 0);
}

// A first download succeeds so that the failing one has bytes to drop. The found release stays, so
// the download can be repeated without a new check.
TEST_F(UpdateCommandsTest, DownloadFailures) {
  EXPECT_EQ(download(), "error: Check for an update first.");
  script_->offered = release("0.2.14");
  check();
  download();
  script_->download_error = "The update package does not match its signature.";
  EXPECT_EQ(download(), "error: The update package does not match its signature.");
  EXPECT_FALSE(updates_->state().downloaded);
  EXPECT_TRUE(updates_->state().found);
  script_->download_error.clear();
  script_->delay = 500ms;
  limits_ = kShortLimits;
  EXPECT_EQ(download(), "error: The update download timed out. Try again.");
}

TEST_F(UpdateCommandsTest, InstallRechecksThenInstallsAndRestarts) {
  EXPECT_EQ(install(), "error: Download the update first.");
  // With nothing downloaded, install answers before it contacts the feed.
  EXPECT_EQ(script_->checks, 0);

  script_->offered = release("0.2.14");
  check();
  download();
  // The offer changes between download and install, which the re-check must notice. The refused
  // install stores 0.2.15 as found and drops the old bytes.
  script_->offered = release("0.2.15");
  EXPECT_EQ(install(), "error: This update is no longer selected. Check for updates again.");
  EXPECT_EQ(updates_->state().found->version, "0.2.15");
  EXPECT_FALSE(updates_->state().downloaded);

  // Works without a check in between because the refused install has already selected the new
  // release.
  download();
  script_->install_error = "Couldn't replace /opt/kelvara: Permission denied";
  EXPECT_EQ(install(), "error: Couldn't replace /opt/kelvara: Permission denied");
  // A failed install keeps the package, so a second attempt needs no new download. That attempt is
  // the second install call, hence the 2 in the path below.
  EXPECT_TRUE(updates_->state().downloaded);
  EXPECT_TRUE(restarted_.empty());

  script_->install_error.clear();
  EXPECT_EQ(install(), "installed");
  // The restart starts the program the installer put in place.
  EXPECT_EQ(restarted_, std::vector<fs::path>{"/opt/kelvara-2/bin/kelvara"});
  // The lock stays taken until the process ends.
  EXPECT_EQ(check(), "error: Another update operation is running.");
}

// Unlike a successful restart, a failed one gives the lock back. The next check succeeds and still
// shows "ready", because the package is kept after the install.
TEST_F(UpdateCommandsTest, ARestartThatFailsIsAnsweredAndFreesTheLock) {
  script_->offered = release("0.2.14");
  check();
  download();
  script_->restart_error = "/opt/kelvara-1/bin/kelvara: No such file or directory";
  EXPECT_EQ(install(),
            "error: The update is installed, but Kelvara couldn't restart "
            "(/opt/kelvara-1/bin/kelvara: No such file or directory). Quit Kelvara and open it "
            "again.");
  EXPECT_EQ(restarted_, std::vector<fs::path>{"/opt/kelvara-1/bin/kelvara"});
  EXPECT_NE(check().find(R"("phase":"ready")"), std::string::npos);
}

// Whatever stops an install, the next update command can run.
TEST_F(UpdateCommandsTest, EveryFailedInstallReleasesTheLock) {
  struct Case {
    std::string name;
    // Applied after a successful check and download, so that the scripted failure is met by
    // install and not by an earlier command.
    std::function<void(Script&, UpdaterApp&)> arrange;
    std::string error;  // part of the answer
  };
  const std::vector<Case> cases = {
      {"no signing key", [](Script&, UpdaterApp& app) { app.section.reset(); },
       "no signing key configured"},
      {"nothing downloaded", [this](Script&, UpdaterApp&) { updates_->state().downloaded.reset(); },
       "Download the update first."},
      {"re-check fails", [](Script& s, UpdaterApp&) { s.check_error = "feed down"; }, "feed down"},
      {"release changed", [](Script& s, UpdaterApp&) { s.offered = release("0.2.15"); },
       "This update is no longer selected."},
      {"installer fails", [](Script& s, UpdaterApp&) { s.install_error = "disk full"; },
       "disk full"},
      {"restart fails", [](Script& s, UpdaterApp&) { s.restart_error = "exec failed"; },
       "couldn't restart (exec failed)"},
      // Last: the timed-out check still runs on its thread for a while.
      {"re-check times out",
       [this](Script& s, UpdaterApp&) {
         s.delay = 500ms;
         limits_ = kShortLimits;
       },
       "The update check timed out. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *script_ = Script{};
    // The time-out case shortens the limits, so they are set back for each case along with the
    // state, the offer and the signing key. No case depends on what the one before it left behind.
    limits_ = UpdateLimits{30s, 30s};
    updates_->state() = UpdateState{};
    script_->offered = release("0.2.14");
    app_.section = UpdaterSection{"a-key"};
    ASSERT_NE(check().find("available"), std::string::npos);
    ASSERT_NE(download().find("ready"), std::string::npos);
    c.arrange(*script_, app_);
    const std::string answer = install();
    EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
    // Asked directly, because a following command could also fail for the reason the case has
    // arranged.
    EXPECT_TRUE(lock_free());
  }
}

// Both commands are started before the context runs. The download goes first, takes the lock and
// waits for its thread, and the check then finds the lock taken. It answers at once and does not
// wait its turn, and the download still finishes as "ready".
TEST_F(UpdateCommandsTest, ASecondCommandFailsAtOnceWhileOneRuns) {
  script_->offered = release("0.2.14");
  check();
  script_->delay = 100ms;
  std::optional<ViewResult> slow, second;
  start(download_update(*updates_, app_, limits_), slow);
  start(check_update(*updates_, app_, limits_), second);
  context_.restart();
  context_.run();
  EXPECT_EQ(view(*second), "error: Another update operation is running.");
  EXPECT_NE(view(*slow).find("ready"), std::string::npos);
}

TEST_F(UpdateCommandsTest, SetChannelSavesAndForgets) {
  script_->offered = release("0.2.14");
  check();
  download();
  std::vector<std::string> saved;
  const SaveChannel save = [&](const fs::path& folder, Channel channel) {
    EXPECT_EQ(folder, folder_);
    saved.emplace_back(channel_name(channel));
    return common::Status<std::string>(common::ok_unit);
  };
  // Choosing the channel already in use still saves it and forgets the found release and its
  // package.
  EXPECT_EQ(view(run(set_update_channel(*updates_, Channel::Stable, save))),
            R"({"channel":"stable","phase":"idle","version":null,"notes":null,"message":null})");
  EXPECT_FALSE(updates_->state().found);
  // The first 19 characters end right after the channel member, so only the channel is compared
  // here.
  EXPECT_EQ(view(run(set_update_channel(*updates_, Channel::Pilot, save))).substr(0, 19),
            R"({"channel":"pilot",)");
  EXPECT_EQ(saved, (std::vector<std::string>{"stable", "pilot"}));

  const SaveChannel failing = [](const fs::path&, Channel) {
    return common::Status<std::string>(common::err("Permission denied"));
  };
  EXPECT_EQ(view(run(set_update_channel(*updates_, Channel::Stable, failing))),
            "error: Permission denied");
  // A failed save must leave the channel at Pilot. Otherwise the running program and the file
  // would disagree until the next start.
  EXPECT_EQ(updates_->state().channel, Channel::Pilot);
}

TEST(UpdatesLoad, ChannelFile) {
  const fs::path folder =
      fs::temp_directory_path() / ("kelvara-update-load-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Anything that does not parse or does not name a channel exactly falls back to Stable,
  // including a repeated key with equal values and text after the object. Surrounding spaces and
  // unknown members are accepted, and so is the object form of the name.
  const std::vector<std::pair<std::optional<std::string>, Channel>> cases = {
      {std::nullopt, Channel::Stable},
      {"", Channel::Stable},
      {"not json", Channel::Stable},
      {R"({"channel":"Pilot"})", Channel::Stable},
      {R"({"channel":"pilot","channel":"pilot"})", Channel::Stable},
      {R"(["pilot"])", Channel::Stable},
      {R"({"channel":"pilot"} x)", Channel::Stable},
      {R"({})", Channel::Stable},
      {R"( {"channel":"pilot","other":1} )", Channel::Pilot},
      {R"({"channel":{"pilot":null}})", Channel::Pilot},
      {R"({"channel":"stable"})", Channel::Stable},
  };
  for (const auto& [text, expected] : cases) {
    // Removed for every case, so the one without text really runs without a file.
    fs::remove(folder / "updates.json");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // load reads it.
    if (text) std::ofstream(folder / "updates.json") << *text;
    EXPECT_EQ(Updates::load(folder)->state().channel, expected) << text.value_or("(no file)");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace updates
