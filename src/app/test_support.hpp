#pragma once

// Helpers shared by the application's tests: a temporary folder, fixed
// folders, an opener that is completed by hand, a collector of answers and a
// service client that reaches no service.

#include <sys/types.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command/answer.hpp"
#include "common/clock.hpp"
#include "common/temp_folder.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "proxy/proxy.hpp"
#include "proxy/testing/fakes.hpp"

namespace app::testing {

using common::testing::TempFolder;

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
  command::Respond respond() {
    return [this](command::Answer answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      arrived_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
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

// A service client that is signed out and whose service is never reached.
inline std::shared_ptr<proxy::Proxy> unreachable_service_client(
    const std::filesystem::path& folder, std::shared_ptr<const common::Clock> clock) {
  proxy::ProxyConfig config;
  config.origin = "http://127.0.0.1:1";
  config.config_folder = folder;
  config.app_version = "0.0.0";
  config.credentials = std::make_unique<proxy::testing::FakeCredentials>();
  config.clock = std::move(clock);
  return proxy::Proxy::create(std::move(config));
}

}  // namespace app::testing
