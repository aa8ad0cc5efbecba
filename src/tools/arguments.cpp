/*
 * Turns loosely typed JSON arguments into C++ values, with an empty optional standing for refused
 * input. The readers look a name up through member and pass what they find to integer_value;
 * offset_arg and track_and_path then apply their own range, so an oversized number has already
 * saturated and is refused there instead of wrapping. No state is kept, and member returns a
 * pointer into args, which must outlive it.
 */
#include "tools/arguments.hpp"

#include <cmath>
#include <limits>

namespace tools {

namespace {

// Casting a double outside the 64-bit range is undefined in C++, so both ends are tested first;
// -2^63 itself is representable and goes on to the cast. The caller has to exclude NaN, which
// would pass both tests.
std::int64_t saturating_from_double(double value) {
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double two_to_63 = 9223372036854775808.0;
  if (value >= two_to_63) return std::numeric_limits<std::int64_t>::max();
  if (value < -two_to_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // -0.0 becomes 0
}

}  // namespace

std::optional<std::int64_t> integer_value(const common::Json& value) {
  // is_number_integer also holds for unsigned values; those are left to the next branch because
  // they can exceed the signed maximum.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::trunc(number)) return std::nullopt;
    return saturating_from_double(number);
  }
  return std::nullopt;
}

const common::Json* member(const common::Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(name);
  return found == args.end() ? nullptr : &*found;
}

std::optional<std::int64_t> int_arg(const common::Json& args, std::string_view name) {
  const common::Json* value = member(args, name);
  if (!value) return std::nullopt;
  return integer_value(*value);
}

std::optional<std::uint32_t> offset_arg(const common::Json& args, std::string_view name) {
  const common::Json* value = member(args, name);
  // Only a missing name gives 0. A null member is present, so it reaches integer_value and is
  // refused.
  if (!value) return 0u;
  const auto integer = integer_value(*value);
  if (!integer || *integer < 0 || *integer > kMaxIndex) return std::nullopt;
  return static_cast<std::uint32_t>(*integer);
}

std::optional<std::pair<std::uint32_t, DevicePath>> track_and_path(const common::Json& args) {
  const auto track = int_arg(args, "track");
  if (!track || *track < 0 || *track > kMaxIndex) return std::nullopt;
  auto path = DevicePath::parse(member(args, "path"));
  if (!path) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*track), std::move(*path)};
}

common::Json without_nulls(const common::Json& value) {
  if (!value.is_object()) return value;
  common::Json cleaned = common::Json::object();
  for (const auto& [key, item] : value.items()) {
    if (!item.is_null()) cleaned[key] = item;
  }
  return cleaned;
}

}  // namespace tools
