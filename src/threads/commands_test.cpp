#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "threads/commands.hpp"

namespace threads {
namespace {

namespace fs = std::filesystem;
using common::Json;

// One answer of a command, and which answer it was in the order they came.
struct Answered {
  std::optional<command::Answer> answer;
  std::size_t order = 0;
};

// The two commands over a fresh configuration folder, their file work on a
// strand of an io_context that runs only when the test says: until then every
// admitted call waits, as behind a slow disk.
class SaveQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("kelvara-save-queue-" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A save of set "set" whose one question is `question`.
  void save(const std::string& question, Answered& out) {
    const command::Args args(Json{{"setId", "set"},
                                  {"exchanges", {{question, "an answer", nullptr}}},
                                  {"note", Json::array()},
                                  {"nextBullet", 0},
                                  {"outcomes", Json::array()}});
    save_thread_body(args, ConfigFolder{folder_}, work_, clock_, respond_into(out));
  }
  void load(Answered& out) {
    const command::Args args(Json{{"setId", "set"}});
    load_thread_body(args, ConfigFolder{folder_}, work_, clock_, respond_into(out));
  }
  command::Respond respond_into(Answered& out) {
    return [this, &out](command::Answer answer) {
      out.answer = std::move(answer);
      out.order = ++answers_;
    };
  }

  fs::path folder_;
  asio::io_context io_;
  std::shared_ptr<SaveQueue> saves_ = std::make_shared<SaveQueue>();
  FileWork work_{asio::make_strand(io_), saves_};
  std::shared_ptr<const common::Clock> clock_ = common::system_clock();
  std::size_t answers_ = 0;
};

// What the waiting saves hold is bounded by the queue, however many the page
// sends: the ones beyond it fail at once with the reason and write nothing,
// the admitted ones are all written, in order, and a load sent after them is
// answered once they are, never starved.
TEST_F(SaveQueueTest, ABurstOfSavesHoldsOnlyTheQueuesWorthAndALoadFollowsThem) {
  constexpr std::size_t kHeld = kSaveWidth + kSaveBacklog;
  constexpr std::size_t kBeyond = 5;
  std::vector<Answered> saved(kHeld + kBeyond);
  for (std::size_t i = 0; i < saved.size(); ++i) save("question " + std::to_string(i), saved[i]);
  Answered loaded;
  load(loaded);

  for (std::size_t i = 0; i < kHeld; ++i) EXPECT_FALSE(saved[i].answer) << "save " << i;
  for (std::size_t i = kHeld; i < saved.size(); ++i) {
    ASSERT_TRUE(saved[i].answer) << "save " << i << " is refused at once";
    EXPECT_EQ(saved[i].answer->kind(), command::Answer::Kind::PlainError);
    EXPECT_EQ(saved[i].answer->json(), common::dump_compact(Json(too_many_saves_reason())));
  }
  EXPECT_FALSE(loaded.answer) << "the load waits behind the admitted saves";
  EXPECT_EQ(saves_->admitted(), kHeld);

  io_.run();
  for (std::size_t i = 0; i < kHeld; ++i) {
    ASSERT_TRUE(saved[i].answer) << "save " << i;
    EXPECT_EQ(saved[i].answer->json(), "null") << "save " << i;
    EXPECT_EQ(saved[i].order, kBeyond + i + 1) << "saves are written in the order they came";
  }
  ASSERT_TRUE(loaded.answer);
  EXPECT_EQ(loaded.order, kBeyond + kHeld + 1);
  EXPECT_NE(loaded.answer->json().find("\"question " + std::to_string(kHeld - 1) + "\""),
            std::string::npos)
      << "the last admitted save is the one on disk: " << loaded.answer->json();
  EXPECT_EQ(saves_->admitted(), 0u);

  // Drained, the queue takes saves again.
  Answered again;
  save("question again", again);
  io_.restart();
  io_.run();
  ASSERT_TRUE(again.answer);
  EXPECT_EQ(again.answer->json(), "null");
}

}  // namespace
}  // namespace threads
