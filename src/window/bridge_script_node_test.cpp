// Runs the injected script itself, in Node, against a stand-in message
// handler (bridge_script_test.mjs): what it posts, what it counts, and that a
// page script replacing globals after it never sees the nonce.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "window/bridge.hpp"
#include "window/page_bridge.hpp"

namespace window {
namespace {

TEST(BridgeScript, PostsCountsAndKeepsItsNonceInAPageOfItsOwn) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  const std::string nonce = random_nonce();
  const auto script = std::filesystem::temp_directory_path() /
                      ("kelvara-bridge-script-" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << bridge_script(nonce);
  const std::string test = std::string(KELVARA_SOURCE_DIR) + "/src/window/bridge_script_test.mjs";
  const std::string command = "BRIDGE_SCRIPT='" + script.string() + "' BRIDGE_NONCE=" + nonce +
                              " node --test-reporter=tap --test '" + test + "' 2>&1";
  FILE* output = ::popen(command.c_str(), "r");
  ASSERT_NE(output, nullptr);
  std::string printed;
  char chunk[4096];
  while (std::size_t read = std::fread(chunk, 1, sizeof chunk, output)) printed.append(chunk, read);
  const int status = ::pclose(output);
  std::filesystem::remove(script);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
}

}  // namespace
}  // namespace window
