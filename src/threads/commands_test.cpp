#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/quitting.hpp"
#include "threads/commands.hpp"

namespace threads {
namespace {

namespace fs = std::filesystem;
using common::Json;

const std::string kQuittingAnswer =
    common::dump_compact(Json(std::string(common::kQuittingMessage)));

// One answer of a command, and which answer it was in the order they came.
struct Answered {
  std::optional<command::Answer> answer;
  std::size_t order = 0;
};

// The two commands over a fresh configuration folder, their file work on a
// lane over an io_context that runs only when the test says: until then every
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

  // A save of set `set` whose one question is `question`.
  void save(const std::string& question, Answered& out, const std::string& set = "set") {
    const command::Args args(Json{{"setId", set},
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
  std::shared_ptr<FileLane> lane_ = std::make_shared<FileLane>(io_.get_executor());
  FileWork work_{lane_, saves_};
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

// At quit, the loads waiting in the lane are dropped at once and every
// admitted save behind them is still written, each set's file on disk.
TEST_F(SaveQueueTest, AQuitWritesEverySaveAdmittedBehindABatchOfLoadsAndDropsTheLoads) {
  constexpr std::size_t kLoads = 300;
  constexpr std::size_t kHeld = kSaveWidth + kSaveBacklog;
  std::vector<Answered> loaded(kLoads);
  for (auto& load_answer : loaded) load(load_answer);
  std::vector<Answered> saved(kHeld);
  for (std::size_t i = 0; i < kHeld; ++i)
    save("question " + std::to_string(i), saved[i], "set-" + std::to_string(i));
  EXPECT_EQ(saves_->admitted(), kHeld);

  lane_->begin_quit();
  for (std::size_t i = 0; i < kLoads; ++i) {
    ASSERT_TRUE(loaded[i].answer) << "load " << i << " is dropped at once";
    EXPECT_EQ(loaded[i].answer->json(), kQuittingAnswer);
  }
  Answered late_load;
  load(late_load);
  ASSERT_TRUE(late_load.answer) << "a load sent while quitting is dropped at once";
  EXPECT_EQ(late_load.answer->json(), kQuittingAnswer);

  auto guard = asio::make_work_guard(io_);
  std::thread pool([this] { io_.run(); });
  // Room for a slow machine; the saves take milliseconds.
  const auto not_written =
      lane_->finish(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  guard.reset();
  pool.join();

  EXPECT_TRUE(not_written.empty());
  for (std::size_t i = 0; i < kHeld; ++i) {
    ASSERT_TRUE(saved[i].answer) << "save " << i;
    EXPECT_EQ(saved[i].answer->json(), "null") << "save " << i;
    auto on_disk = load_thread_command(folder_, "set-" + std::to_string(i), std::nullopt, 0);
    ASSERT_TRUE(on_disk.ok()) << on_disk.error();
    EXPECT_NE(common::dump_compact(on_disk.value()).find("\"question " + std::to_string(i) + "\""),
              std::string::npos)
        << "set-" << i << " is on disk";
  }
  EXPECT_EQ(saves_->admitted(), 0u);
}

// A quit waits for the lane's saves only up to its deadline: a save that does
// not end by then (nor in the grace after it) and the saves behind it are
// named, the ones behind are answered at once, and nothing runs afterwards.
TEST(FileLane, AQuitPastItsDeadlineNamesTheSavesNotWrittenAndRunsNothingMore) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread pool([&io] { io.run(); });
  auto lane = std::make_shared<FileLane>(io.get_executor());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  lane->save("stuck", [&](bool dropped) {
    if (dropped) return;
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  std::vector<std::string> outcomes;
  std::mutex outcomes_mutex;
  for (const char* label : {"behind-1", "behind-2"}) {
    lane->save(label, [&, label](bool dropped) {
      std::lock_guard lock(outcomes_mutex);
      outcomes.push_back(std::string(label) + (dropped ? " dropped" : " written"));
    });
  }

  const auto not_written =
      lane->finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
                   std::chrono::milliseconds(50));
  EXPECT_EQ(not_written, (std::vector<std::string>{"stuck", "behind-1", "behind-2"}));
  {
    std::lock_guard lock(outcomes_mutex);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"behind-1 dropped", "behind-2 dropped"}));
  }
  bool late_ran = false;
  lane->save("late", [&](bool dropped) { late_ran = !dropped; });
  release.set_value();
  guard.reset();
  pool.join();
  EXPECT_FALSE(late_ran) << "a save handed in after the quit ended is dropped";
  std::lock_guard lock(outcomes_mutex);
  EXPECT_EQ(outcomes.size(), 2u) << "nothing ran after the deadline";
}

// The save being written at the quit's deadline goes on to its end (a write
// is not stopped midway): the quit waits for it and names only the saves
// that are not on disk. The saves behind it are answered at the deadline,
// not once it ends.
TEST(FileLane, AQuitWaitsForTheSaveBeingWrittenAtItsDeadlineAndNamesOnlyTheSavesNotWritten) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread pool([&io] { io.run(); });
  auto lane = std::make_shared<FileLane>(io.get_executor());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::mutex outcomes_mutex;
  std::condition_variable outcome_came;
  std::vector<std::string> outcomes;
  auto note = [&](std::string outcome) {
    std::lock_guard lock(outcomes_mutex);
    outcomes.push_back(std::move(outcome));
    outcome_came.notify_all();
  };
  lane->save("slow", [&](bool dropped) {
    if (dropped) return note("slow dropped");
    started.set_value();
    released.wait();
    note("slow written");
  });
  started.get_future().wait();
  for (const char* label : {"behind-1", "behind-2"}) {
    lane->save(label, [&, label](bool dropped) {
      note(std::string(label) + (dropped ? " dropped" : " written"));
    });
  }

  // The deadline has passed as the quit comes; the grace is room for a slow machine.
  auto finished = std::async(std::launch::async, [&lane] {
    return lane->finish(std::chrono::steady_clock::now(), std::chrono::seconds(60));
  });
  {
    std::unique_lock lock(outcomes_mutex);
    ASSERT_TRUE(outcome_came.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"behind-1 dropped", "behind-2 dropped"}))
        << "the saves behind are answered at the deadline";
  }
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the quit waits for the save being written";
  release.set_value();
  EXPECT_EQ(finished.get(), (std::vector<std::string>{"behind-1", "behind-2"}))
      << "the save that was being written is on disk and not named";
  guard.reset();
  pool.join();
  std::lock_guard lock(outcomes_mutex);
  EXPECT_EQ(outcomes.back(), "slow written");
}

}  // namespace
}  // namespace threads
