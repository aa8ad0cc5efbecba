#pragma once

// Whether the OSC socket could be bound at start-up, and whether a task of
// the link had to be restarted since. It says nothing about whether Live
// answers; the page judges that from the age of its values.

#include <cstdint>
#include <memory>
#include <string>

#include "command/command.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"

namespace osc {

struct ConnectionStatus {
  bool bound = true;
  std::uint16_t port = 0;  // bind_failed only: the local port tried
  std::string error;       // bind_failed only: the system's text
  // Restarts of the link's tasks by their supervisor, and the last failure.
  std::uint32_t task_restarts = 0;
  std::string last_task_failure;

  static ConnectionStatus bound_status() { return {}; }
  static ConnectionStatus bind_failed(std::uint16_t port, std::string error) {
    return {false, port, std::move(error), 0, {}};
  }
  // {"status":"bound"} or {"status":"bind_failed","port":11001,"error":"..."};
  // after a restart also "task_restarts" and "last_task_failure".
  common::OrderedJson to_json() const;
  bool operator==(const ConnectionStatus&) const = default;
};

using StatusHandle = std::shared_ptr<common::Guarded<ConnectionStatus>>;

// Set-up step, after a failed bind: a poisoned lock leaves the value bound.
void record_bind_failure(const StatusHandle& status, std::uint16_t port, std::string error);

// Supervisor of a link task, before it restarts the task.
void record_task_failure(const StatusHandle& status, const std::string& failure);

// The body of the `connection_status` command; a poisoned lock answers bound.
common::OrderedJson connection_status_command(const StatusHandle& status);
// The same as the `connection_status` command.
command::Answer connection_status_body(const command::Args& args, const StatusHandle& status);

}  // namespace osc
