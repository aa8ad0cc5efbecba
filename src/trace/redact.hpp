#pragma once

// Values enter the trace redacted and bounded: the trace is shown on the page
// and may travel with a problem report, so a caller-given secret text must not
// survive in it and one huge value must not swell it.

#include <cstddef>
#include <string_view>

#include "common/json.hpp"

namespace trace {

inline constexpr std::string_view redacted_marker = "[redacted]";

// Largest compact JSON text, in characters, that a prepared value keeps whole.
inline constexpr std::size_t prepared_char_limit = 4000;
// Characters of the compact text kept as the preview of a value too large.
inline constexpr std::size_t preview_chars = 500;

// A copy of the value in which every non-overlapping occurrence of `text`
// inside a string value (not inside object keys) is replaced by "[redacted]".
// An empty text changes nothing.
common::Json redact_value(common::Json value, std::string_view text);

// The redacted value, or, when its compact JSON is longer than 4,000
// characters, {"truncated": true, "original_bytes": n, "preview": first 500
// characters}.
common::Json prepare_value(const common::Json& value, std::string_view text);

}  // namespace trace
