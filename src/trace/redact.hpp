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
// characters}. A large value is measured where it lies and only its start is
// copied: the trace never holds a second whole copy of it.
common::Json prepare_value(const common::Json& value, std::string_view text);

// The length in bytes of the redacted value's compact JSON, counted without
// copying the value.
std::size_t redacted_length(const common::Json& value, std::string_view text);

// The first `chars` characters of the redacted value's compact JSON; copies
// only the start of the value, about four bytes per character asked for.
std::string redacted_preview(const common::Json& value, std::string_view text, std::size_t chars);

}  // namespace trace
