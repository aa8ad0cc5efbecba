/*
 * Keeps one lock-guarded record of bind outcome and task restarts, written by the two record
 * functions and copied out as JSON for the command.
 */
#include "osc/connection_status.hpp"

namespace osc {

common::OrderedJson ConnectionStatus::to_json() const {
  common::OrderedJson json = common::OrderedJson::object();
  if (bound) {
    json["status"] = "bound";
  } else {
    json["status"] = "bind_failed";
    json["port"] = port;
    json["error"] = error;
  }
  // Independent of the bind outcome: a bound socket after two restarts gives "bound", 2 and the
  // second failure's text.
  if (task_restarts > 0) {
    json["task_restarts"] = task_restarts;
    json["last_task_failure"] = last_task_failure;
  }
  return json;
}

void record_task_failure(const StatusHandle& status, const std::string& failure) {
  if (!status) return;
  auto locked = status->lock();
  if (!locked.ok()) return;
  ++locked.value()->task_restarts;
  locked.value()->last_task_failure = failure;
}

void record_bind_failure(const StatusHandle& status, std::uint16_t port, std::string error) {
  auto locked = status->lock();
  // Replaces the whole record, so restarts counted before this call return to 0.
  if (locked.ok()) *locked.value() = ConnectionStatus::bind_failed(port, std::move(error));
}

common::OrderedJson connection_status_command(const StatusHandle& status) {
  ConnectionStatus copy;
  {
    // The lock covers only the copy, so building the JSON holds up no writer.
    auto locked = status->lock();
    if (locked.ok()) copy = *locked.value();
  }
  return copy.to_json();
}

command::Answer connection_status_body(const command::Args&, const StatusHandle& status) {
  return command::Answer::value(connection_status_command(status));
}

}  // namespace osc
