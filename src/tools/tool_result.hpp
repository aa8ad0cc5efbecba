#pragma once

// The one answer of every tool call. A tool never fails as an error: what
// could not be read is said in `missing_reason`.

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/json.hpp"

namespace tools {

struct ToolResult {
  common::Json value;                        // null when nothing could be read
  std::uint64_t queried_at = 0;              // Unix milliseconds
  std::optional<std::uint64_t> fresh_as_of;  // Unix milliseconds the data describes
  bool fresh = false;
  std::optional<std::string> missing_reason;  // "code" or "code: sentence", joined with "; "

  // Stamped now; fresh exactly when there is no reason.
  static ToolResult live(common::Json value, std::optional<std::string> reason = std::nullopt);
  // Nothing read: null value, no fresh_as_of, not fresh.
  static ToolResult missing(std::string reason);

  bool operator==(const ToolResult&) const = default;
};

// The answer to the page: exactly the five keys in declared order, absent
// members as null.
common::OrderedJson to_answer_json(const ToolResult& result);
std::string write_compact(const ToolResult& result);
// The same five members as a JSON value (keys in ascending order), as the
// trace records it.
common::Json to_json(const ToolResult& result);

// Unix milliseconds (whole seconds × 1000 + nanoseconds ÷ 1,000,000), 0
// before the epoch.
std::uint64_t now_millis();
std::uint64_t now_millis(const common::Clock& clock);

}  // namespace tools
