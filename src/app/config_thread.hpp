#pragma once

// Runs the building of the application configuration on a thread of its own
// with a large stack, and waits for it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "common/result.hpp"

namespace app {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;  // 8,388,608 bytes

// The exit status when building the configuration fails.
inline constexpr int kConfigFailedExit = 101;

struct ConfigThreadOutcome {
  enum class Kind {
    Built,            // `config` holds the configuration
    Failed,           // building answered an error or threw; `error` says what
    ThreadNotStarted  // the thread could not be started; `error` says why
  };
  Kind kind = Kind::Failed;
  std::optional<AppConfig> config;
  std::string error;
};

// Runs `build` on a new thread whose stack is kConfigThreadStack bytes and
// joins it.
ConfigThreadOutcome build_on_config_thread(
    std::function<common::Result<AppConfig, std::string>()> build);

// The configuration, or the process ends: one line on standard error with
// status 101 when building failed, a fatal error of the shell (status 1)
// when the thread could not start.
AppConfig config_or_exit(ConfigThreadOutcome outcome);

}  // namespace app
