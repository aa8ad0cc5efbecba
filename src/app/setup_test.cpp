#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/ip/udp.hpp>

#include "app/command_handler.hpp"
#include "app/setup.hpp"
#include "app/test_support.hpp"
#include "platform/fake_shell.hpp"

namespace app {
namespace {

using testing::FixedFolders;
using testing::TempFolder;

bool link_slot_filled(const SharedState& state) {
  auto held = state.tool_context->link->with([](tools::QuerierHandle& slot) { return bool(slot); });
  return held.ok() && held.value();
}

TEST(Setup, RegistersTheSharedStateAndStartsTheLink) {
  TempFolder temp;
  FixedFolders folders(temp.path());
  platform::FakeShell shell;
  common::Runtime runtime(1, 1);
  SetupEnv env{shell, folders, runtime};
  env.link_port = 0;  // any free port
  env.connector_port = 1;
  SharedState state;

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup(env, state).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_TRUE(state.updates);
  EXPECT_EQ(state.updates->channel(), updates::Channel::Stable);
  ASSERT_TRUE(state.connection_status);
  EXPECT_EQ(*state.connection_status->lock().value(), osc::ConnectionStatus::bound_status());
  ASSERT_TRUE(state.coalescer);
  ASSERT_TRUE(state.tool_context);
  EXPECT_EQ(state.tool_context->mirror, state.coalescer) << "the tools read the same mirror";
  ASSERT_TRUE(state.trace);
  ASSERT_TRUE(state.proxy);
  ASSERT_TRUE(state.model);
  EXPECT_EQ(state.model->config_folder, temp.path());
  EXPECT_EQ(state.proxy->outbox_path(), temp.path() / "pilot-outbox.json");
  EXPECT_TRUE(shell.installed_menu.has_value());
  EXPECT_TRUE(link_slot_filled(state));
  runtime.stop();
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
  platform::FakeShell shell;
  common::Runtime runtime(1, 1);
  SetupEnv env{shell, folders, runtime};  // the application's own bind of 127.0.0.1:11001
  SharedState state;

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup(env, state).ok());
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "failed to bind OSC socket: Address already in use\n");
  EXPECT_FALSE(link_slot_filled(state)) << "no query engine, so nothing is ever sent to Live";
  ASSERT_TRUE(state.model) << "everything before the bind is still set up";

  testing::ManualOpener opener;
  CommandEnv command_env{state, opener, runtime, common::system_clock(), &shell};
  CommandHandler handler(command_env);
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
  runtime.stop();
}

TEST(Setup, AnUnresolvableFolderOrAMenuThatCannotBeSetStopsTheStart) {
  {
    FixedFolders folders(common::err(std::string("no home folder")));
    platform::FakeShell shell;
    common::Runtime runtime(1, 1);
    SetupEnv env{shell, folders, runtime};
    SharedState state;
    auto status = run_setup(env, state);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no home folder");
    EXPECT_FALSE(state.updates);
    EXPECT_FALSE(shell.installed_menu.has_value());
  }
  {
    TempFolder temp;
    FixedFolders folders(temp.path());
    platform::FakeShell shell;
    shell.fail_set_menu = true;
    common::Runtime runtime(1, 1);
    SetupEnv env{shell, folders, runtime};
    SharedState state;
    auto status = run_setup(env, state);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "menu refused");
    EXPECT_FALSE(state.proxy);
  }
  {
    // Session tokens never travel as plain HTTP beyond this machine.
    TempFolder temp;
    FixedFolders folders(temp.path());
    platform::FakeShell shell;
    common::Runtime runtime(1, 1);
    SetupEnv env{shell, folders, runtime};
    SharedState state;
    ::setenv("KELVARA_SERVICE_ORIGIN", "http://example.org", 1);
    auto status = run_setup(env, state);
    ::unsetenv("KELVARA_SERVICE_ORIGIN");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().starts_with("pilot: refusing service origin \"http://example.org\""));
    EXPECT_FALSE(state.proxy);
    runtime.stop();
  }
}

TEST(Setup, ADefaultMenuWithoutLeadingSubmenuIsNoObstacle) {
  TempFolder temp;
  FixedFolders folders(temp.path());
  platform::FakeShell shell;
  shell.default_menu_value = platform::Menu{{platform::MenuEntry::predefined("quit", "Quit")}};
  common::Runtime runtime(1, 1);
  SetupEnv env{shell, folders, runtime};
  env.link_port = 0;  // any free port
  env.connector_port = 1;
  SharedState state;
  ASSERT_TRUE(run_setup(env, state).ok());
  ASSERT_TRUE(shell.installed_menu.has_value());
  EXPECT_EQ(shell.installed_menu->entries.size(), 1u);
  runtime.stop();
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
  EXPECT_EQ(threads_folder("/cfg"), std::filesystem::path("/cfg/threads"));
}

}  // namespace
}  // namespace app
