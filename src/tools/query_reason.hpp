#pragma once

// The one way a failed query becomes a missing reason: a time-out gives the
// tool's own no-reply text, a bulk address still busy at the deadline
// "busy", anything else "transport_error: " and the error's text.

#include <string>
#include <string_view>

#include "osc/querier.hpp"

namespace tools {

std::string query_error_reason(const osc::query::QueryError& error, std::string_view no_reply_text);

}  // namespace tools
