#pragma once

// Reading the model's tool arguments. Whole numbers follow one rule: a JSON
// number without fraction, written as an integer or as a finite float such
// as 3.0; text, booleans and fractions are refused. Callers apply their own
// bounds. Looking a name up in a value that is not an object finds nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "tools/device_path.hpp"

namespace tools {

inline constexpr std::int64_t kMaxIndex = 2'147'483'647;  // 2^31 - 1

// The integer rule: whole numbers that do not fit 64 bits saturate.
std::optional<std::int64_t> integer_value(const common::Json& value);

// The member as an integer by the rule, unbounded; absent or not an integer: none.
std::optional<std::int64_t> int_arg(const common::Json& args, std::string_view name);

// A paging offset: absent is 0; an integer from 0 to 2^31 - 1 is itself;
// anything else is invalid (none).
std::optional<std::uint32_t> offset_arg(const common::Json& args, std::string_view name);

// "track" (required, 0 to 2^31 - 1) and "path" (required, a valid DevicePath).
std::optional<std::pair<std::uint32_t, DevicePath>> track_and_path(const common::Json& args);

// An object without its null members (top level only); anything else unchanged.
common::Json without_nulls(const common::Json& value);

// The member, or nullptr when absent or when args is not an object.
const common::Json* member(const common::Json& args, std::string_view name);

}  // namespace tools
