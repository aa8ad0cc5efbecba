#pragma once

// Reading single OSC reply elements the way every reader of the Live set does.

#include <cstdint>
#include <optional>

#include "osc/value.hpp"

namespace tools::clip_notes {

// A number from a reply: an int as its value, a double as itself, a 32-bit
// float through its shortest decimal text (a float 0.1 gives 0.1, not
// 0.10000000149011612). Any other type gives nothing. Infinities and NaN pass;
// each reader says which values it refuses.
std::optional<double> as_f64(const osc::Value& value);

// A flag: a boolean, or an int where any value but 0 means true.
std::optional<bool> as_flag(const osc::Value& value);

// A whole number: an int as its value, or a 32-bit float taken toward zero,
// saturating at the 32-bit bounds, NaN giving 0. Any other type gives nothing.
std::optional<std::int32_t> as_truncated_int(const osc::Value& value);

// A 32-bit OSC int, and nothing else.
std::optional<std::int32_t> as_int32(const osc::Value& value);

}  // namespace tools::clip_notes
