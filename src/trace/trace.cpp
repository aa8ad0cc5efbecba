#include "trace/trace.hpp"

namespace trace {

void Trace::push(TraceStep step) {
  while (steps_.size() >= capacity) steps_.pop_front();
  steps_.push_back(std::move(step));
}

std::vector<TraceStep> Trace::steps() const {
  return {steps_.begin(), steps_.end()};
}

std::vector<common::Json> Trace::incident_steps(std::string_view turn_id,
                                                std::string_view account_id) const {
  std::vector<common::Json> picked;
  for (const TraceStep& step : steps_) {
    if (!step.context || step.context->turn_id != turn_id ||
        step.context->account_id != account_id) {
      continue;
    }
    common::Json value = step.to_json();
    // A report carries what the model answered, not the conversation sent.
    value.erase("request");
    picked.push_back(std::move(value));
  }
  return picked;
}

}  // namespace trace
