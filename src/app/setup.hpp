#pragma once

// The set-up step: runs once on the main thread when the shell's event loop
// is ready, and creates the shared state in a fixed order (each object before
// whatever holds or fills it). Only a configuration folder that cannot be
// resolved and a menu that cannot be set stop the start; the Live link may
// fail to bind and Kelvara runs on without it.

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shared_state.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "osc/socket.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace app {

using BindSocket = std::function<common::Result<osc::socket::SocketHandle, std::string>(
    asio::any_io_executor executor)>;

struct SetupEnv {
  platform::Shell& shell;
  platform::Folders& folders;
  common::Runtime& runtime;
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  // Binds the Live link's socket: 127.0.0.1:11001 in the application.
  BindSocket bind_socket = [](asio::any_io_executor executor) {
    return osc::socket::OscSocket::bind(std::move(executor));
  };
};

common::Status<std::string> run_setup(SetupEnv& env, SharedState& state);

// The standard-error line for a prune's outcome, or none (nothing dropped).
std::optional<std::string> prune_line(const common::Result<std::size_t, std::string>& outcome);

// The "threads" folder inside the configuration folder.
std::filesystem::path threads_folder(const std::filesystem::path& config_folder);

}  // namespace app
