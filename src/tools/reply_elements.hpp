#pragma once

// Reading connector reply elements, the one way every reader does it: an
// element of any other OSC type than the one asked for reads as nothing, and
// the reader then rejects the whole reply (its malformed reason).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "osc/value.hpp"

namespace tools {

// A 32-bit OSC int, and nothing else.
std::optional<std::int32_t> as_int32(const osc::Value& value);
// An OSC string (not fenced).
const std::string* as_string(const osc::Value& value);
// How one reply writes its flags. Each reply's format gives its own rule,
// and its reader names it where the reply is declared.
enum class FlagRule {
  // An OSC boolean, or an int32 where any value but 0 means true.
  BoolOrNonZeroInt,
  // An OSC boolean, or an int32 0 or 1; any other int reads as nothing.
  BoolOrZeroOrOne,
  // An OSC boolean and nothing else.
  BoolOnly,
  // An int32 where any value but 0 means true; a boolean reads as nothing.
  NonZeroInt,
};

// A flag by `rule`; any other OSC type (float, nil, text) reads as nothing.
std::optional<bool> as_flag(const osc::Value& value, FlagRule rule);
// A number: an int as its value, a double as itself, a 32-bit float through
// its shortest decimal text (a float 0.1 gives 0.1, not 0.10000000149011612).
// Infinities and NaN pass; each reader says which values it refuses.
std::optional<double> as_f64(const osc::Value& value);
// A whole number: an int as its value, or a 32-bit float taken toward zero,
// saturating at the 32-bit bounds, NaN giving 0.
std::optional<std::int32_t> as_truncated_int(const osc::Value& value);

enum class Automation { None, Automated, Overridden };
// An automation state: OSC int32 0, 1 or 2.
std::optional<Automation> as_automation(const osc::Value& value);
// "automated", "overridden", or none.
std::optional<std::string> automation_label(Automation state);

// The same, at position i of a reply; past its end reads as nothing.
std::optional<std::int32_t> int32_at(std::span<const osc::Value> reply, std::size_t i);
const std::string* string_at(std::span<const osc::Value> reply, std::size_t i);
std::optional<bool> flag_at(std::span<const osc::Value> reply, std::size_t i, FlagRule rule);
std::optional<Automation> automation_at(std::span<const osc::Value> reply, std::size_t i);

// A count the connector reports, when it is from 0 to `bound`; a larger one
// would size work or memory on the connector's say, so it reads as nothing.
std::optional<std::int32_t> count_at(std::span<const osc::Value> reply, std::size_t i,
                                     std::int32_t bound);

// Exactly 64 characters, each 0-9, a-f or A-F: a fingerprint hash.
bool is_hex_hash(std::string_view text);

// The total of a page reply that opens with (track, start, total): both
// echoes match what was asked and the total is an int32 of at least 0;
// nothing otherwise.
std::optional<std::int32_t> page_total(std::span<const osc::Value> reply, std::int32_t track,
                                       std::int64_t start);

// Query arguments built outside the coroutine body: g++ 12 cannot place a
// braced list's array in a coroutine frame.
template <class... Values>
osc::Args wire_args(Values... values) {
  return osc::Args{osc::Value(std::move(values))...};
}

}  // namespace tools
