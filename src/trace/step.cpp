/*
 * Builds trace steps from redacted and bounded values, and writes them as JSON. Tool results go
 * through bounded_result, which swaps an oversized result for a preview, a few summary members and
 * an evidence sketch that is shrunk, and at last omitted, to meet the limit; arguments and model
 * values go through prepare_value. Both JSON forms come from the one template step_json, so their
 * members cannot drift apart.
 */
#include "trace/step.hpp"

#include <array>
#include <string>

#include "trace/evidence.hpp"
#include "trace/redact.hpp"
#include "trace/text_prefix.hpp"

namespace trace {

namespace {

constexpr std::size_t short_preview_chars = 80;
constexpr std::size_t first_evidence_budget = 128;
constexpr std::array<std::size_t, 7> smaller_evidence_budgets = {64, 32, 16, 8, 4, 2, 1};
// Members of a tool result worth keeping even when the value is cut.
constexpr std::array<const char*, 4> result_summary_members = {"fresh", "fresh_as_of", "queried_at",
                                                               "missing_reason"};

// Takes the budget by value: recovery_evidence counts down this copy, so each attempt starts from
// its full number.
common::Json evidence_with_budget(const common::Json& value, std::size_t budget) {
  return recovery_evidence(value, budget);
}

template <class J>
J optional_text(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

// Fills `out` (an object of either JSON flavour) in the declared order; the
// sorted flavour reorders by itself.
template <class J>
J step_json(const TraceStep& step) {
  J out = J::object();
  out["kind"] = std::string(step.kind());
  // A step without context lacks these keys altogether, while one with context writes its absent
  // optional fields as null.
  if (step.context) {
    const TraceContext& context = *step.context;
    out["turn_id"] = context.turn_id;
    out["request_id"] = optional_text<J>(context.request_id);
    out["round"] = context.round ? J(*context.round) : J(nullptr);
    out["tool_call_id"] = optional_text<J>(context.tool_call_id);
  }
  std::visit(
      [&out](const auto& call) {
        out["at"] = call.at;
        using Call = std::decay_t<decltype(call)>;
        // decltype(call) is a const reference, so without the decay no comparison would match. The
        // branch must be chosen at compile time because neither call type has the other's members.
        if constexpr (std::is_same_v<Call, ToolCallStep>) {
          out["name"] = call.name;
          out["args"] = J(call.args);
          out["result"] = J(call.result);
        } else {
          out["request"] = J(call.request);
          out["outcome"] = J(call.outcome);
        }
        out["duration_ms"] = call.duration_ms;
      },
      step.call);
  return out;
}

}  // namespace

common::Json bounded_result(common::Json result, std::string_view redaction) {
  // The result is taken over, redacted in place and kept whole when it fits:
  // its size is counted without writing it out.
  common::Json redacted = redact_value(std::move(result), redaction);
  const std::size_t length = common::compact_length(redacted);
  if (length <= result_byte_limit) return redacted;
  // Only the start of a large result is ever written out, for the previews.
  const std::string start = redacted_preview(redacted, "", preview_chars);

  common::Json bounded = {{"truncated", true}, {"original_bytes", length}, {"preview", start}};
  if (redacted.is_object()) {
    for (const char* member : result_summary_members) {
      const auto found = redacted.find(member);
      if (found != redacted.end()) bounded[member] = evidence_with_budget(*found, 1);
    }
  }
  bounded["evidence"] = evidence_with_budget(redacted, first_evidence_budget);
  if (common::dump_compact(bounded).size() <= result_byte_limit) return bounded;
  // The whole bounded object is measured each time, since preview and summary members share the
  // 4,000 bytes. If the sketch fits at 32 but not at 128 or 64, 32 is used and smaller budgets are
  // not tried.
  for (const std::size_t budget : smaller_evidence_budgets) {
    bounded["evidence"] = evidence_with_budget(redacted, budget);
    if (common::dump_compact(bounded).size() <= result_byte_limit) return bounded;
  }
  // Even a budget of 1 can be too big: a result that is itself an array is sketched whole, and an
  // object still lists a count for each non-empty array.
  bounded["evidence"] = common::Json{{"omitted", true}};
  bounded["preview"] = first_chars(start, short_preview_chars);
  return bounded;
}

TraceStep TraceStep::tool(std::uint64_t at, std::string name, const common::Json& args,
                          common::Json result, std::uint64_t duration_ms,
                          std::string_view redaction) {
  return TraceStep{std::nullopt,
                   ToolCallStep{at, std::move(name), prepare_value(args, redaction),
                                bounded_result(std::move(result), redaction), duration_ms}};
}

TraceStep TraceStep::model(std::uint64_t at, const common::Json& request,
                           const common::Json& outcome, std::uint64_t duration_ms,
                           std::string_view redaction) {
  // The wrapper selects the overload below; a bare Json would call this one again.
  return model(at, PreparedValue{prepare_value(request, redaction)}, outcome, duration_ms,
               redaction);
}

TraceStep TraceStep::model(std::uint64_t at, PreparedValue request, const common::Json& outcome,
                           std::uint64_t duration_ms, std::string_view redaction) {
  return TraceStep{std::nullopt, ModelCallStep{at, std::move(request.value),
                                               prepare_value(outcome, redaction), duration_ms}};
}

common::OrderedJson TraceStep::to_ordered_json() const {
  return step_json<common::OrderedJson>(*this);
}

common::Json TraceStep::to_json() const {
  return step_json<common::Json>(*this);
}

}  // namespace trace
