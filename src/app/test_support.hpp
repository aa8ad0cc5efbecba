/*
 * Lets a test drive the application's asynchronous parts step by step, with no real folders or
 * browser behind them. Code under test gets its folders and opener from the fakes and reports
 * through a callback taken from the collector. The test then completes a parked open and waits for
 * the answer it causes.
 */
#pragma once

// Helpers shared by the application's tests: a temporary folder, fixed
// folders, an opener that is completed by hand, and a collector of answers.

#include <sys/types.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command/answer.hpp"
#include "common/temp_folder.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"

namespace app::testing {

using common::testing::TempFolder;

// One result serves all three lookups, so constructing this with an error makes each of them fail
// the same way.
class FixedFolders final : public platform::Folders {
 public:
  explicit FixedFolders(common::Result<std::filesystem::path, std::string> config)
      : config_(std::move(config)) {}
  common::Result<std::filesystem::path, std::string> config_folder() override { return config_; }
  common::Result<std::filesystem::path, std::string> data_folder() override { return config_; }
  common::Result<std::filesystem::path, std::string> cache_folder() override { return config_; }

 private:
  common::Result<std::filesystem::path, std::string> config_;
};

// `opened[i]` and `pending[i]` belong to the same call. `open` never runs `done` itself: the test
// calls `pending[i]` with a status, and can check before that that no answer has come yet.
class ManualOpener final : public platform::Opener {
 public:
  std::vector<std::string> opened;
  std::vector<std::function<void(common::Status<std::string>)>> pending;
  void open(std::string address, std::function<void(common::Status<std::string>)> done) override {
    opened.push_back(std::move(address));
    pending.push_back(std::move(done));
  }
};

// Collects the answers of invocations, which may arrive on any thread.
class Answers {
 public:
  // The callback keeps a pointer to this collector, so the collector must outlive each callback it
  // hands out.
  command::Respond respond() {
    return [this](command::Answer answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      // Waiters can be waiting for different indexes, so all are woken and each checks its own.
      arrived_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  // Indexes start at 0 and follow arrival, not request order: `wait_for(1)` returns once two
  // answers are in. There is no timeout, so an answer that never comes blocks the test.
  command::Answer wait_for(std::size_t index) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return answers_.size() > index; });
    return answers_[index];
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<command::Answer> answers_;
};

}  // namespace app::testing
