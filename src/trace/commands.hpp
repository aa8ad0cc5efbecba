#pragma once

// The bodies of the `trace` and `clear_trace` commands, and the one way
// `execute_tool` records a step. A poisoned trace lock (a task failed while
// holding it) is never repaired: reading answers nothing, clearing removes
// nothing, recording records nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "command/command.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "trace/trace.hpp"

namespace trace {

// Every held step in its command form, oldest first; an empty list when the
// lock is poisoned or there is no trace.
common::OrderedJson trace_command(const SharedTrace& trace);

// Removes every step (nothing when the lock is poisoned); answers null.
common::OrderedJson clear_trace_command(const SharedTrace& trace);

// The `trace` and `clear_trace` commands.
command::Answer trace_body(const command::Args& args, const SharedTrace& trace);
command::Answer clear_trace_body(const command::Args& args, const SharedTrace& trace);

// Empties the trace; false when the lock is poisoned. For sign-out and account
// deletion as well as `clear_trace`.
bool clear(const SharedTrace& trace);

// Takes the trace's lock, stamps the step with the clock's Unix milliseconds,
// builds it with TraceStep::tool (redacting `redaction`) and pushes it.
// Answers whether a step was recorded: false when the lock is poisoned.
bool record_tool_step(const SharedTrace& trace, const common::Clock& clock, std::string name,
                      const common::Json& args, common::Json result, std::uint64_t duration_ms,
                      std::string_view redaction);

// Pushes a step a producer built before locking (model steps, turn events);
// false when the lock is poisoned.
bool push_step(const SharedTrace& trace, TraceStep step);

}  // namespace trace
