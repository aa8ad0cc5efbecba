/*
 * Maps a query error to a short reason text, with the caller supplying the wording for a time-out.
 */
#include "tools/query_reason.hpp"

namespace tools {

std::string query_error_reason(const osc::query::QueryError& error,
                               std::string_view no_reply_text) {
  switch (error.kind) {
    case osc::query::QueryError::Kind::Timeout:
      return std::string(no_reply_text);
    case osc::query::QueryError::Kind::Busy:
      return "busy";
    // Failed leaves the switch for the shared return below, the only result that carries the
    // error's own text.
    case osc::query::QueryError::Kind::Failed:
      break;
  }
  return "transport_error: " + error.text;
}

}  // namespace tools
