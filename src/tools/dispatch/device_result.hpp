#pragma once

// The answer of a read of one device (its parameters, its rack's chains):
// the reader's payload with the read's own reason, or the device's no-reply
// text.

#include "common/result.hpp"
#include "osc/querier.hpp"
#include "tools/dispatch/limits.hpp"
#include "tools/query_reason.hpp"
#include "tools/tool_result.hpp"

namespace tools {

// `payload(records)` is the reader's own, found by argument-dependent lookup.
template <class Records>
ToolResult device_result(const common::Result<Records, osc::query::QueryError>& read) {
  if (!read.ok())
    return ToolResult::missing(query_error_reason(read.error(), reason::kNoReplyDevice));
  return ToolResult::live(payload(read.value()), read.value().reason);
}

}  // namespace tools
