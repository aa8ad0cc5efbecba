#pragma once

// The problem-report and turn commands: report_submit, report_list,
// report_delete, incident_snapshot, turn_event and turn_feedback.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "command/command.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "deltas/coalescer.hpp"
#include "trace/trace.hpp"

namespace proxy {
class Proxy;
}  // namespace proxy

namespace reports {

// The record checks the command table runs on the page's arguments.
std::optional<std::string> check_report_input(const common::Json& value);
std::optional<std::string> check_exchange(const common::Json& value);

using SharedProxy = std::shared_ptr<proxy::Proxy>;
using SharedClock = std::shared_ptr<const common::Clock>;

// A report and a snapshot carry the trace and the Live link's state (read
// from the mirror, aged by the clock).
asio::awaitable<command::Answer> report_submit_body(command::Args args, SharedProxy proxy,
                                                    trace::SharedTrace trace,
                                                    deltas::MirrorHandle mirror, SharedClock clock);
asio::awaitable<command::Answer> report_list_body(command::Args args, SharedProxy proxy);
asio::awaitable<command::Answer> report_delete_body(command::Args args, SharedProxy proxy);
command::Answer incident_snapshot_body(const command::Args& args, const SharedProxy& proxy,
                                       const trace::SharedTrace& trace,
                                       const deltas::MirrorHandle& mirror,
                                       const SharedClock& clock);
// A "tool" event is also recorded in the trace, stamped by the clock.
asio::awaitable<command::Answer> turn_event_body(command::Args args, SharedProxy proxy,
                                                 trace::SharedTrace trace, SharedClock clock);
asio::awaitable<command::Answer> turn_feedback_body(command::Args args, SharedProxy proxy);

}  // namespace reports
