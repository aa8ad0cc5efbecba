/*
 * Runs the command bodies directly against a fake shell and temporary folders, and compares the
 * JSON text the page would receive.
 */
#include "install/commands.hpp"

#include <gtest/gtest.h>

#include "install/test_support.hpp"
#include "platform/fake_shell.hpp"

namespace install {
namespace {

using namespace install::testing;

struct Bench {
  platform::FakeShell shell;
};

command::Args args(common::Json object) {
  return command::Args(std::move(object));
}

TEST(InstallCommands, AnswerThePagesValuesAndErrorTexts) {
  Bench bench;
  // With no home folder there is no default library to find, so the status has a null user_library
  // whatever machine runs the test.
  ScopedHome no_home(std::nullopt);
  EXPECT_EQ(connector_status_body(args({})).json(),
            R"({"folder":"Kelvara","installed":false,"user_library":null})");

  const auto refused = install_connector_body(args({{"userLibrary", " "}}), bench.shell);
  EXPECT_EQ(refused.kind(), command::Answer::Kind::PlainError);
  // A single space counts as an empty path, which is why nothing stands between "at" and the full
  // stop.
  EXPECT_EQ(refused.json(), R"("There's no folder at .")");

  const auto running = live_is_running_body(args({}));
  // The answer depends on the machine, so only its form is checked.
  EXPECT_TRUE(running.json() == "true" || running.json() == "false") << running.json();
}

TEST(InstallCommands, InstallFromTheResourcesTheShellReports) {
  Bench bench;
  TempFolder root;
  // The file's text marks its origin: finding it at the destination proves that the copy came from
  // the shell's folder and not from the source tree.
  write_file(root.path() / "resources" / "Kelvara" / "kelvara" / "version.py", "from resources");
  fs::create_directories(root.path() / "lib");
  bench.shell.resources = root.path() / "resources";
  const auto answer =
      install_connector_body(args({{"userLibrary", (root.path() / "lib").string()}}), bench.shell);
  const fs::path destination = root.path() / "lib" / "Remote Scripts" / "Kelvara";
  EXPECT_EQ(answer.json(),
            common::dump_compact(common::OrderedJson{{"destination", destination.string()}}));
  EXPECT_EQ(read_file(destination / "kelvara" / "version.py"), "from resources");
}

}  // namespace
}  // namespace install
