// Feeds arbitrary bytes to the reader of "support-reports.json" and writes
// back what it accepts, which must read again as the same reports.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reports/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reports = reports::read_reports(text);
  if (!reports.ok()) return 0;
  const std::string written = reports::write_reports(reports.value());
  auto again = reports::read_reports(written);
  if (!again.ok() || reports::write_reports(again.value()) != written) std::abort();
  return 0;
}
