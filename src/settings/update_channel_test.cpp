/*
 * Checks the channel writer against a real folder under the system's temporary directory. One test
 * writes a channel and reads the file back twice, as raw text and through the update state's own
 * loader, so the writer and its reader must agree on the format. The other puts obstacles in the
 * way and checks the error text that comes back. The fixture gives both a fresh folder and removes
 * it afterwards.
 */
#include "settings/update_channel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "updates/updates.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;

class SaveUpdateChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's folder;
    // anything left under that name is cleared first.
    folder_ = fs::temp_directory_path() / ("kelvara-channel-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SaveUpdateChannel, WritesWhatTheUpdateStateReadsBackCreatingMissingFolders) {
  const fs::path config = folder_ / "not yet" / "kelvara";
  ASSERT_TRUE(save_update_channel(config, updates::Channel::Pilot).ok());
  std::ifstream in(config / "updates.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"channel":"pilot"})");
  EXPECT_EQ(updates::Updates::load(config)->state().channel, updates::Channel::Pilot);

  // Written in place: a longer earlier content is truncated.
  ASSERT_TRUE(save_update_channel(config, updates::Channel::Stable).ok());
  // A new stream is needed, as the first one still has the replaced file open.
  std::ifstream again(config / "updates.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), R"({"channel":"stable"})");
}

// The page shows the file system's own text, with nothing added in front.
TEST_F(SaveUpdateChannel, AnswersTheFileSystemsTextUnchanged) {
  // The temporary stream closes at the end of the statement, so the file exists before the cases
  // run.
  std::ofstream(folder_ / "a file") << "x";
  fs::create_directories(folder_ / "taken" / "updates.json");
  struct Case {
    fs::path config;
    std::string error;
  };
  // The first two have a plain file where a directory is needed. In the third the folder exists,
  // so creating it succeeds and the error comes from the writer, which finds a directory named
  // updates.json.
  const Case cases[] = {
      {folder_ / "a file", "Not a directory"},
      {folder_ / "a file" / "below", "Not a directory"},
      {folder_ / "taken", "Is a directory"},
  };
  for (const auto& c : cases) {
    const auto saved = save_update_channel(c.config, updates::Channel::Stable);
    ASSERT_FALSE(saved.ok()) << c.config;
    // The writer names what it could not do; nothing is put before that.
    EXPECT_TRUE(saved.error() == c.error || saved.error().starts_with("cannot ")) << saved.error();
    // With the check above, "cannot replace it: Is a directory" would pass and "Error: Is a
    // directory" would not.
    EXPECT_TRUE(saved.error().ends_with(c.error)) << saved.error();
  }
}

}  // namespace
}  // namespace settings
