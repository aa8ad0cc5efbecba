/*
 * Turns one OSC value into a plain number or flag by testing the variant for each accepted type in
 * turn. A type that no branch names ends in nullopt, so a caller can tell a wrong type from a
 * zero. The functions share no state, and only as_f64 leans on a helper, which takes its floats
 * through decimal text.
 */
#include "tools/clip_notes/as_f64.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tools::clip_notes {

namespace {

double float_through_shortest_text(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same float, so
  // 0.7f becomes "0.7" and parses to the double 0.7.
  auto written = std::to_chars(text, text + sizeof text, value);
  if (written.ec != std::errc{}) return static_cast<double>(value);
  double parsed = 0.0;
  auto read = std::from_chars(text, written.ptr, parsed);
  if (read.ec != std::errc{}) return static_cast<double>(value);
  return parsed;
}

}  // namespace

std::optional<double> as_f64(const osc::Value& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return static_cast<double>(*i);
  if (const auto* h = std::get_if<std::int64_t>(&value)) return static_cast<double>(*h);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* f = std::get_if<float>(&value)) return float_through_shortest_text(*f);
  return std::nullopt;
}

std::optional<bool> as_flag(const osc::Value& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i != 0;
  return std::nullopt;
}

std::optional<std::int32_t> as_truncated_int(const osc::Value& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* f = std::get_if<float>(&value)) {
    // NaN would fail both bound checks below and reach the integer cast, which is undefined for
    // it.
    if (std::isnan(*f)) return 0;
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // Double holds both int32 bounds exactly, which float does not: 3e10f saturates at high, -2.7f
    // gives -2.
    const double truncated = std::trunc(static_cast<double>(*f));
    if (truncated <= static_cast<double>(low)) return low;
    if (truncated >= static_cast<double>(high)) return high;
    return static_cast<std::int32_t>(truncated);
  }
  return std::nullopt;
}

std::optional<std::int32_t> as_int32(const osc::Value& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  return std::nullopt;
}

}  // namespace tools::clip_notes
