/*
 * Builds the connection summary from the version answer the mirror retains: its age on the steady
 * clock decides connected, and its first argument gives the version if it is a non-negative
 * integer.
 */
#include "bulk/report_connection.hpp"

namespace bulk {

ConnectionReport report_connection(const deltas::MirrorHandle& mirror, const common::Clock& clock) {
  std::optional<deltas::Retained> version;
  {
    auto locked = mirror->lock();
    if (!locked.ok()) return {};
    version = locked.value()->lookup("/live/kelvara/get/version", {});
  }
  if (!version) return {};
  ConnectionReport report;
  // An old answer still reports its version; only connected turns false, from exactly 15 s on.
  report.connected = clock.steady_now() - version->seen_at < kConnectedWindow;
  if (!version->args.empty()) {
    const common::Json& first = version->args.front();
    if (first.is_number_unsigned()) {
      report.connector_version = first.get<std::uint64_t>();
    } else if (first.is_number_integer() && first.get<std::int64_t>() >= 0) {
      report.connector_version = static_cast<std::uint64_t>(first.get<std::int64_t>());
    }
  }
  return report;
}

}  // namespace bulk
