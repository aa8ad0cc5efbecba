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
  // The most the held steps may weigh together, as the compact JSON of the
  // `trace` command. Two hundred bounded steps of plain text stay well below.
  static constexpr std::size_t byte_capacity = 4 * 1024 * 1024;
  // Characters of a name or context text kept whole; longer ones are cut.
  static constexpr std::size_t text_char_limit = 200;

  // Cuts the step's texts to text_char_limit, then appends it, dropping the
  // oldest first while the trace is full by count or by weight.
  void push(TraceStep step);
  // A copy of every held step, oldest first.
  std::vector<TraceStep> steps() const;
  // The JSON values of the steps recorded in `turn_id` under `account_id`
  // (both compared exactly), oldest first, each without its "request" member.
  // Steps without context never match.
  std::vector<common::Json> incident_steps(std::string_view turn_id,
                                           std::string_view account_id) const;
  // Drops every step and gives their memory back.
  void clear();
  std::size_t size() const { return steps_.size(); }
  // The held steps' weight, as counted against byte_capacity.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Held {
    TraceStep step;
    std::size_t bytes;
  };
  std::deque<Held> steps_;
  std::size_t bytes_ = 0;
};

using SharedTrace = std::shared_ptr<common::Guarded<Trace>>;

inline SharedTrace make_shared_trace() {
  return std::make_shared<common::Guarded<Trace>>();
}

}  // namespace trace
