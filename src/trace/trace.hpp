#pragma once

// The local trace: the last 200 model and tool steps, in memory only. One
// exists per process, shared as `SharedTrace`; every producer builds its step
// (redacted and bounded on the way in) and pushes it.

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"
#include "common/json.hpp"
#include "trace/step.hpp"

namespace trace {

class Trace {
 public:
  static constexpr std::size_t capacity = 200;

  // Appends the step, dropping the oldest first when the trace is full.
  void push(TraceStep step);
  // A copy of every held step, oldest first.
  std::vector<TraceStep> steps() const;
  // The JSON values of the steps recorded in `turn_id` under `account_id`
  // (both compared exactly), oldest first, each without its "request" member.
  // Steps without context never match.
  std::vector<common::Json> incident_steps(std::string_view turn_id,
                                           std::string_view account_id) const;
  void clear() { steps_.clear(); }
  std::size_t size() const { return steps_.size(); }

 private:
  std::deque<TraceStep> steps_;
};

using SharedTrace = std::shared_ptr<common::Guarded<Trace>>;

inline SharedTrace make_shared_trace() {
  return std::make_shared<common::Guarded<Trace>>();
}

}  // namespace trace
