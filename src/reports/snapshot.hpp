#pragma once

// The incident snapshot: the bounded local record of one reported turn that a
// problem report may carry, built only from what is in memory.

#include <optional>
#include <string>

#include "common/json.hpp"
#include "threads/records.hpp"
#include "trace/trace.hpp"

namespace reports {

inline constexpr std::size_t kMaxExchangeTextUnits = 16'000;
inline constexpr std::size_t kMaxSnapshotBytes = 262'144;

// Never fails. The caller holds the trace's lock for the whole call.
common::Json incident_snapshot(const trace::Trace& trace, const std::string& member,
                               const std::optional<threads::Exchange>& exchange,
                               const std::optional<common::Json>& connection);

}  // namespace reports
