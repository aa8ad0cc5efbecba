#pragma once

// The model's output budget and how a result is measured against it: the
// length in bytes of its compact JSON text (no spaces, strings escaped as
// JSON, other characters as their UTF-8 bytes). Key order does not change the
// length, so sorted values and records in declared order measure the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"

namespace tools {

// What one tool answer may take of the model's context, less a reserve for
// the result's own wrapping and the rest of the conversation.
inline constexpr std::size_t model_output_bytes = 131'072;
inline constexpr std::size_t model_output_reserve_bytes = 24'576;
inline constexpr std::size_t model_output_limit_bytes =
    model_output_bytes - model_output_reserve_bytes;  // 106,496

inline constexpr std::size_t arrangement_placement_limit = 512;
inline constexpr std::size_t note_limit = 1'024;

// The bytes left for the cut lists once the rest of the record (`base` bytes)
// is written: 106,496 − base, or 0 when the base alone is larger.
std::size_t model_budget(std::size_t base);

// The fitting rule of the byte trims: an element fits when its size is less
// than what remains, and a kept element takes its size plus one (the comma
// that joins it to the next).
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t remaining) : remaining_(remaining) {}

  // Takes the element's share when it fits; answers whether it did.
  bool take(std::size_t element_size) {
    if (element_size >= remaining_) return false;
    remaining_ -= element_size + 1;
    return true;
  }
  std::size_t remaining() const { return remaining_; }

 private:
  std::size_t remaining_;
};

// Length in bytes of the value's compact JSON text.
std::size_t compact_size(const common::Json& value);
std::size_t compact_size(const common::OrderedJson& value);
// Length in bytes of the text written as a JSON string, quotes included.
std::size_t compact_string_size(std::string_view text);

}  // namespace tools
