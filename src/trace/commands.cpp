/*
 * Reads, empties and fills a shared trace, taking its lock anew in each operation and treating a
 * missing trace like one whose lock fails. Recording runs from record_tool_step, which builds the
 * step unlocked, into push_step, which locks only for the push. The clearing command goes through
 * clear and drops its bool, so its null answer does not tell whether steps were removed.
 */
#include "trace/commands.hpp"

#include <utility>

namespace trace {

common::OrderedJson trace_command(const SharedTrace& trace) {
  common::OrderedJson list = common::OrderedJson::array();
  if (!trace) return list;
  auto locked = trace->lock();
  if (!locked.ok()) return list;
  for (const TraceStep& step : (*locked.value()).steps()) list.push_back(step.to_ordered_json());
  return list;
}

command::Answer trace_body(const command::Args&, const SharedTrace& trace) {
  return command::Answer::value(trace_command(trace));
}

command::Answer clear_trace_body(const command::Args&, const SharedTrace& trace) {
  return command::Answer::value(clear_trace_command(trace));
}

bool clear(const SharedTrace& trace) {
  if (!trace) return false;
  auto locked = trace->lock();
  if (!locked.ok()) return false;
  (*locked.value()).clear();
  return true;
}

common::OrderedJson clear_trace_command(const SharedTrace& trace) {
  clear(trace);
  return nullptr;
}

bool record_tool_step(const SharedTrace& trace, const common::Clock& clock, std::string name,
                      const common::Json& args, common::Json result, std::uint64_t duration_ms,
                      std::string_view redaction) {
  // push_step checks again; this early exit saves reading the clock and building a step with
  // nowhere to go.
  if (!trace) return false;
  // Built before the lock: redacting and bounding a large result takes time.
  const auto at = static_cast<std::uint64_t>(clock.unix_millis());
  return push_step(
      trace, TraceStep::tool(at, std::move(name), args, std::move(result), duration_ms, redaction));
}

bool push_step(const SharedTrace& trace, TraceStep step) {
  if (!trace) return false;
  auto locked = trace->lock();
  if (!locked.ok()) return false;
  (*locked.value()).push(std::move(step));
  return true;
}

}  // namespace trace
