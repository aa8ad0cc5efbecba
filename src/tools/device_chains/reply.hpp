#pragma once

// Strict reading of connector reply elements, shared by the readers of the
// mixer, device chains, parameters and racks: an element of any other OSC type
// reads as nothing, and the caller rejects the whole reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "osc/value.hpp"

namespace tools::device_chains {

// The OSC int32 at position i.
std::optional<std::int32_t> int32_at(std::span<const osc::Value> reply, std::size_t i);
// The OSC string at position i (not fenced).
const std::string* string_at(std::span<const osc::Value> reply, std::size_t i);
// A flag: OSC int32 0 or 1, or an OSC boolean.
std::optional<bool> flag_at(std::span<const osc::Value> reply, std::size_t i);

enum class Automation { None, Automated, Overridden };
// An automation state: OSC int32 0, 1 or 2.
std::optional<Automation> automation_at(std::span<const osc::Value> reply, std::size_t i);
// "automated", "overridden", or none.
std::optional<std::string> automation_label(Automation state);

// Query arguments built outside the coroutine body: g++ 12 cannot place a
// braced list's array in a coroutine frame.
template <class... Values>
osc::Args wire_args(Values... values) {
  return osc::Args{osc::Value(std::move(values))...};
}

// A 64-digit hexadecimal fingerprint hash, either case.
bool is_fingerprint_hash(const std::string& text);

}  // namespace tools::device_chains
