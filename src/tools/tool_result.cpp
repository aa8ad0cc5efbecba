/*
 * Builds tool answers and writes them as JSON. The two factories stamp the time through
 * now_millis; to_answer_json lays the members out in insertion order for write_compact to dump,
 * while to_json fills a key-sorted value from the same members.
 */
#include "tools/tool_result.hpp"

namespace tools {

ToolResult ToolResult::live(common::Json value, std::optional<std::string> reason) {
  // Read once, so queried_at and fresh_as_of are the same instant; two reads could differ by a
  // millisecond.
  const std::uint64_t now = now_millis();
  ToolResult result;
  result.value = std::move(value);
  result.queried_at = now;
  result.fresh_as_of = now;
  result.fresh = !reason.has_value();
  result.missing_reason = std::move(reason);
  return result;
}

ToolResult ToolResult::missing(std::string reason) {
  ToolResult result;
  result.queried_at = now_millis();
  result.missing_reason = std::move(reason);
  return result;
}

namespace {
// J has to be named by the caller, since it appears only in the return type; both branches build a
// J so the conditional has one type.
template <class J>
J optional_json(const std::optional<std::uint64_t>& value) {
  return value ? J(*value) : J(nullptr);
}
template <class J>
J optional_json(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}
}  // namespace

common::OrderedJson to_answer_json(const ToolResult& result) {
  common::OrderedJson out = common::OrderedJson::object();
  // Converted member by member, so nested objects keep the value's key order.
  out["value"] = common::OrderedJson(result.value);
  out["queried_at"] = result.queried_at;
  out["fresh_as_of"] = optional_json<common::OrderedJson>(result.fresh_as_of);
  out["fresh"] = result.fresh;
  out["missing_reason"] = optional_json<common::OrderedJson>(result.missing_reason);
  return out;
}

std::string write_compact(const ToolResult& result) {
  return common::dump_compact(to_answer_json(result));
}

common::Json to_json(const ToolResult& result) {
  common::Json out = common::Json::object();
  out["value"] = result.value;
  out["queried_at"] = result.queried_at;
  out["fresh_as_of"] = optional_json<common::Json>(result.fresh_as_of);
  out["fresh"] = result.fresh;
  out["missing_reason"] = optional_json<common::Json>(result.missing_reason);
  return out;
}

std::uint64_t now_millis() {
  return now_millis(*common::system_clock());
}

std::uint64_t now_millis(const common::Clock& clock) {
  // The count is signed: casting -5000 straight to unsigned would give a huge timestamp, so
  // negatives become 0.
  const std::int64_t millis = clock.unix_millis();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace tools
