#include "settings/update_channel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "updates/updates.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;

TEST(SaveUpdateChannel, WritesWhatTheUpdateStateReadsBack) {
  const fs::path folder =
      fs::temp_directory_path() / ("kelvara-channel-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ASSERT_TRUE(save_update_channel(folder, updates::Channel::Pilot).ok());
  std::ifstream in(folder / "updates.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"channel":"pilot"})");
  EXPECT_EQ(updates::Updates::load(folder)->state().channel, updates::Channel::Pilot);

  const auto missing = save_update_channel(folder / "gone", updates::Channel::Stable);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace settings
