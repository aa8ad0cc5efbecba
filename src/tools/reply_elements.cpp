/*
 * Turns single elements of a reply into typed values, or into nothing when the type or range is
 * wrong. The as_ functions judge one value, and the _at functions first look up a position through
 * element(), so a short reply and a wrong type look the same to the caller. count_at and
 * page_total add range and echo checks on top of int32_at.
 */
#include "tools/reply_elements.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tools {
namespace {

double float_through_shortest_text(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[64];
  auto written = std::to_chars(text, text + sizeof text, value);
  if (written.ec != std::errc{}) return static_cast<double>(value);
  double parsed = 0.0;
  auto read = std::from_chars(text, written.ptr, parsed);
  if (read.ec != std::errc{}) return static_cast<double>(value);
  return parsed;
}

// The pointer leads into the reply, so it is valid only as long as the reply's storage.
const osc::Value* element(std::span<const osc::Value> reply, std::size_t i) {
  return i < reply.size() ? &reply[i] : nullptr;
}

}  // namespace

std::optional<std::int32_t> as_int32(const osc::Value& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  return std::nullopt;
}

// Points into the value itself and copies nothing; null means another type.
const std::string* as_string(const osc::Value& value) {
  return std::get_if<std::string>(&value);
}

std::optional<bool> as_flag(const osc::Value& value, FlagRule rule) {
  if (const auto* b = std::get_if<bool>(&value)) {
    if (rule == FlagRule::NonZeroInt) return std::nullopt;
    return *b;
  }
  // Only a 32-bit int counts here; a 64-bit one falls through to nothing under each rule.
  if (const auto* i = std::get_if<std::int32_t>(&value)) {
    switch (rule) {
      case FlagRule::BoolOrNonZeroInt:
      case FlagRule::NonZeroInt:
        return *i != 0;
      case FlagRule::BoolOrZeroOrOne:
        // 2 or -1 reads as nothing here, while the two non-zero rules above take it as true.
        if (*i == 0 || *i == 1) return *i == 1;
        return std::nullopt;
      case FlagRule::BoolOnly:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<double> as_f64(const osc::Value& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return static_cast<double>(*i);
  if (const auto* h = std::get_if<std::int64_t>(&value)) return static_cast<double>(*h);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* f = std::get_if<float>(&value)) return float_through_shortest_text(*f);
  return std::nullopt;
}

std::optional<std::int32_t> as_truncated_int(const osc::Value& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* f = std::get_if<float>(&value)) {
    // Must come before the range checks: comparisons with NaN are false, so it would reach the
    // cast below, which is undefined for it.
    if (std::isnan(*f)) return 0;
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // Compared as a double because both int32 bounds are exact there, while a float cannot hold
    // 2147483647. For example 1e12f is above the upper bound and gives that bound.
    const double truncated = std::trunc(static_cast<double>(*f));
    if (truncated <= static_cast<double>(low)) return low;
    if (truncated >= static_cast<double>(high)) return high;
    return static_cast<std::int32_t>(truncated);
  }
  return std::nullopt;
}

std::optional<Automation> as_automation(const osc::Value& value) {
  // An element that is not an int32 becomes -1, which lands in the default case with the other
  // unknown states.
  switch (as_int32(value).value_or(-1)) {
    case 0:
      return Automation::None;
    case 1:
      return Automation::Automated;
    case 2:
      return Automation::Overridden;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> automation_label(Automation state) {
  switch (state) {
    case Automation::Automated:
      return "automated";
    case Automation::Overridden:
      return "overridden";
    case Automation::None:
      break;
  }
  return std::nullopt;
}

std::optional<std::int32_t> int32_at(std::span<const osc::Value> reply, std::size_t i) {
  const osc::Value* value = element(reply, i);
  return value ? as_int32(*value) : std::nullopt;
}

const std::string* string_at(std::span<const osc::Value> reply, std::size_t i) {
  const osc::Value* value = element(reply, i);
  return value ? as_string(*value) : nullptr;
}

std::optional<bool> flag_at(std::span<const osc::Value> reply, std::size_t i, FlagRule rule) {
  const osc::Value* value = element(reply, i);
  return value ? as_flag(*value, rule) : std::nullopt;
}

std::optional<Automation> automation_at(std::span<const osc::Value> reply, std::size_t i) {
  const osc::Value* value = element(reply, i);
  return value ? as_automation(*value) : std::nullopt;
}

std::optional<std::int32_t> count_at(std::span<const osc::Value> reply, std::size_t i,
                                     std::int32_t bound) {
  auto count = int32_at(reply, i);
  // The bound itself is allowed: with a bound of 12, 12 passes and 13 does not.
  if (!count || *count < 0 || *count > bound) return std::nullopt;
  return count;
}

bool is_hex_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::int32_t> page_total(std::span<const osc::Value> reply, std::int32_t track,
                                       std::int64_t start) {
  if (reply.size() < 3) return std::nullopt;
  auto echo_track = int32_at(reply, 0);
  auto echo_start = int32_at(reply, 1);
  auto total = int32_at(reply, 2);
  // The echoes tie the reply to the page that was asked for. The start is compared as 64 bits, so
  // one beyond the int32 range cannot match any echo.
  if (!echo_track || *echo_track != track || !echo_start || *echo_start != start || !total ||
      *total < 0)
    return std::nullopt;
  return total;
}

}  // namespace tools
