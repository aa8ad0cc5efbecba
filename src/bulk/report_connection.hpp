#pragma once

// The connection summary problem reports carry: whether the connector
// answered its version poll within the last 15 s, and which wire version.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "deltas/coalescer.hpp"

namespace bulk {

inline constexpr std::chrono::seconds kConnectedWindow{15};

struct ConnectionReport {
  bool connected = false;
  std::optional<std::uint64_t> connector_version;
  bool operator==(const ConnectionReport&) const = default;
};

// Reads only the mirror (the tool context's `mirror`).
ConnectionReport report_connection(const deltas::MirrorHandle& mirror,
                                   const common::Clock& clock = *common::system_clock());

}  // namespace bulk
