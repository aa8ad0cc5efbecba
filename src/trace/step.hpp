#pragma once

// One recorded step of work on a question: a model call or a tool call, with
// what went in, what came out and how long it took.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"

namespace trace {

// Where a step sits inside a turn.
struct TraceContext {
  std::optional<std::uint32_t> round;
  std::string turn_id;
  // The signed-in account when the step was recorded (empty when none). Never
  // written out: it only picks a turn's steps for an incident snapshot.
  std::string account_id;
  std::optional<std::string> request_id;
  std::optional<std::string> tool_call_id;
};

struct ToolCallStep {
  std::uint64_t at = 0;  // Unix milliseconds
  std::string name;
  common::Json args;
  common::Json result;
  std::uint64_t duration_ms = 0;
};

struct ModelCallStep {
  std::uint64_t at = 0;  // Unix milliseconds
  common::Json request;
  common::Json outcome;
  std::uint64_t duration_ms = 0;
};

// A value as a step keeps it: redacted and bounded (prepare_value). A
// producer that lets go of a large value before its step is built prepares
// the step's copy first and keeps only that.
struct PreparedValue {
  common::Json value;
};

// Largest compact JSON text, in bytes, that a tool result keeps whole.
inline constexpr std::size_t result_byte_limit = 4000;

struct TraceStep {
  // Absent until the producer sets one.
  std::optional<TraceContext> context;
  std::variant<ToolCallStep, ModelCallStep> call;

  // A tool step: the arguments prepared, the result redacted and, when its
  // compact JSON exceeds 4,000 bytes, replaced by a bounded form with a
  // preview and a structural sketch.
  static TraceStep tool(std::uint64_t at, std::string name, const common::Json& args,
                        common::Json result, std::uint64_t duration_ms, std::string_view redaction);
  // A model step: request and outcome prepared.
  static TraceStep model(std::uint64_t at, const common::Json& request, const common::Json& outcome,
                         std::uint64_t duration_ms, std::string_view redaction);
  // The same with the request prepared beforehand, with the same redaction.
  static TraceStep model(std::uint64_t at, PreparedValue request, const common::Json& outcome,
                         std::uint64_t duration_ms, std::string_view redaction);

  bool is_tool() const { return std::holds_alternative<ToolCallStep>(call); }
  std::string_view kind() const { return is_tool() ? "tool" : "model"; }

  // The form the `trace` command answers: keys in their fixed order ("kind",
  // the four context keys when there is a context, "at", the call's own keys,
  // "duration_ms").
  common::OrderedJson to_ordered_json() const;
  // The same members as a value, keys in ascending order (incident snapshots).
  common::Json to_json() const;
};

// The bounded form of a tool result (exposed for tests and reports).
common::Json bounded_result(common::Json result, std::string_view redaction);

}  // namespace trace
