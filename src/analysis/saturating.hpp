#pragma once

// Frame arithmetic that cannot wrap: region lengths and offsets come from
// outside (Live's clip markers), so a sum or product clamps at the type's end.

#include <cmath>
#include <cstdint>
#include <limits>

namespace analysis {

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

inline std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// The nearest integer, halves away from zero, clamped to int64; NaN gives 0.
inline std::int64_t round_to_int64(double value) {
  if (value != value) return 0;
  constexpr double top = 9223372036854775807.0;  // rounds up to 2^63
  if (value >= top) return std::numeric_limits<std::int64_t>::max();
  if (value <= -top) return std::numeric_limits<std::int64_t>::min();
  double r = std::round(value);
  if (r >= top) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

}  // namespace analysis
