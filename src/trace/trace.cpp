/*
 * Keeps the newest steps in a queue limited by count and by the bytes of their JSON. push cuts the
 * step's long texts, weighs it, drops steps from the front to make room, then appends it, so the
 * queue runs oldest to newest. bytes_ must equal the sum of the weights held in steps_, so code
 * that changes one must change the other.
 */
#include "trace/trace.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "trace/text_prefix.hpp"

namespace trace {

namespace {

constexpr std::string_view kCutSuffix = "\u2026 [truncated]";

void bound_text(std::string& text) {
  const std::string kept = first_chars(text, Trace::text_char_limit);
  if (kept.size() < text.size()) text = kept + std::string(kCutSuffix);
}

void bound_texts(TraceStep& step) {
  if (auto* tool = std::get_if<ToolCallStep>(&step.call)) bound_text(tool->name);
  if (!step.context) return;
  bound_text(step.context->turn_id);
  bound_text(step.context->account_id);
  if (step.context->request_id) bound_text(*step.context->request_id);
  if (step.context->tool_call_id) bound_text(*step.context->tool_call_id);
}

}  // namespace

void Trace::push(TraceStep step) {
  bound_texts(step);
  const std::size_t weight = common::dump_compact(step.to_ordered_json()).size();
  // A step heavier than byte_capacity drops all the others and is still stored: the empty check
  // ends the loop, and keeps front() from being called on an empty queue.
  while (!steps_.empty() && (steps_.size() >= capacity || bytes_ + weight > byte_capacity)) {
    bytes_ -= steps_.front().bytes;
    steps_.pop_front();
  }
  bytes_ += weight;
  steps_.push_back(Held{std::move(step), weight});
}

void Trace::clear() {
  // Swapping with an empty deque frees the old storage here; the deque's own clear() may keep
  // some.
  std::deque<Held>().swap(steps_);
  bytes_ = 0;
#if defined(__GLIBC__)
  // Freed steps would otherwise stay in the allocator's heap for good.
  malloc_trim(0);
#endif
}

std::vector<TraceStep> Trace::steps() const {
  std::vector<TraceStep> copies;
  copies.reserve(steps_.size());
  for (const Held& held : steps_) copies.push_back(held.step);
  return copies;
}

std::vector<common::Json> Trace::incident_steps(std::string_view turn_id,
                                                std::string_view account_id) const {
  std::vector<common::Json> picked;
  for (const auto& [step, bytes] : steps_) {
    if (!step.context || step.context->turn_id != turn_id ||
        step.context->account_id != account_id) {
      continue;
    }
    // Tool steps have no "request" key, so the erase below changes model steps only.
    common::Json value = step.to_json();
    // A report carries what the model answered, not the conversation sent.
    value.erase("request");
    picked.push_back(std::move(value));
  }
  return picked;
}

}  // namespace trace
