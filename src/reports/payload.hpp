#pragma once

// The body of a problem report: checked from what the page sends and built
// for the queue and the service. Reads no clock, touches no file.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "proxy/error.hpp"
#include "threads/records.hpp"
#include "trace/trace.hpp"

namespace reports {

inline constexpr std::string_view kDiagnosticsConsent = "support-2026-10-03";

struct ReportInput {
  std::string id;  // lower-case hyphenated UUID
  std::string account_id;
  std::string origin;
  std::string description;
  bool include_diagnostics = false;
  std::optional<threads::Exchange> exchange;
};

// The page's "input": its six keys only, each once, in an object or an array
// of values in key order; an error text otherwise.
common::Result<ReportInput, std::string> read_report_input(const common::Json& value);

// The connector as a report describes it.
struct ConnectionFacts {
  bool connected = false;
  std::optional<std::uint64_t> connector_version;
  common::Json to_json() const;
};

// The payload (keys in byte order), or "account_changed" / "invalid_report".
// The caller holds the trace's lock for the whole call.
proxy::ProxyResult<common::Json> build_payload(const ReportInput& input, const std::string& member,
                                               const trace::Trace& trace,
                                               const ConnectionFacts& connection,
                                               std::string_view app_version);

}  // namespace reports
