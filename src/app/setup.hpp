#pragma once

// The set-up step: runs once on the main thread when the shell's event loop
// is ready, and creates the shared objects in a fixed order (each object
// before whatever holds or fills it), registering each with the commands'
// environment. Only a configuration folder that cannot be
// resolved or may not be used (another user's, or one others can write) and
// a menu that cannot be set stop the start; the Live link may fail to bind
// and Kelvara runs on without it.

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "command/env.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "osc/socket.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace app {

struct SetupEnv {
  platform::Shell& shell;
  platform::Folders& folders;
  common::Runtime& runtime;
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  // The Live link's local port and the connector's (tests pick others).
  std::uint16_t link_port = osc::socket::kLocalPort;
  std::uint16_t connector_port = osc::socket::kRemotePort;
};

common::Status<std::string> run_setup(SetupEnv& env, command::Env& shared);

// The standard-error line for a prune's outcome, or none (nothing dropped).
std::optional<std::string> prune_line(const common::Result<std::size_t, std::string>& outcome);

}  // namespace app
