#pragma once

// Why an analysis of a sample region has no result. The order is the
// discriminant and the text is what the model reads as the missing reason.

#include <cstdint>
#include <string_view>

namespace analysis {

enum class AnalysisError : std::uint8_t {
  file_missing,
  file_online_only,
  file_not_permitted,
  unsupported_format,
  unsupported_channels,
  decode_failed,
  region_too_long,
  analysis_timeout,
  file_shorter_than_region,
  analysis_busy,
  file_unreachable,
  analysis_failed,
};

std::string_view code(AnalysisError error);

// Maps an errno value (by its symbolic name, so the numbers of any platform
// work) to the reason a person can act on: a missing file, a refused one, a
// volume that does not answer, or a plain failure.
AnalysisError io_error(int errno_value);

}  // namespace analysis
