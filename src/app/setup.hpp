#pragma once

// The set-up step: runs once on the main thread when the shell's event loop
// is ready, and creates the shared objects in a fixed order (each object
// before whatever holds or fills it), answering them as the commands' typed
// services. Three things stop the start: a configuration folder that cannot
// be resolved or may not be used (another user's, or one others can write),
// a menu that cannot be set, and a refused service origin (the one
// KELVARA_SERVICE_ORIGIN names, else the one built in: anything but
// https://<host> is refused, except http://127.0.0.1:<port> when named by the
// variable). The Live link may fail to bind and Kelvara runs on without it.

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/services.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "osc/socket.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"

namespace app {

struct SetupEnv {
  platform::Shell& shell;
  platform::Folders& folders;
  common::Runtime& runtime;
  platform::Opener& opener;
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  // The Live link's local port and the connector's (tests pick others).
  std::uint16_t link_port = osc::socket::kLocalPort;
  std::uint16_t connector_port = osc::socket::kRemotePort;
};

common::Result<Services, std::string> run_setup(SetupEnv& env);

// The standard-error line for a prune's outcome, or none (nothing dropped).
std::optional<std::string> prune_line(const common::Result<std::size_t, std::string>& outcome);

}  // namespace app
