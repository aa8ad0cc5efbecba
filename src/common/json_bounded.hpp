#pragma once

// A parse of JSON from outside whose value is bounded in the bytes it holds,
// not only in the length of its text.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace common {

// What a parsed value holds on the heap, estimated as the parse goes from the
// way nlohmann::json lays values out on a 64-bit system (a 16-byte slot per
// value, an array's slack from growing, a map node per member, a separate
// block per text, container and long key), allocator headers included.
struct BoundedParse {
  Json value;
  std::size_t parsed_bytes = 0;
};
struct ParseRefusal {
  // True when the value would hold more than the bound; false for a syntax
  // error or text nested too deeply.
  bool too_large = false;
  std::string message;
};

// Parses like parse(), but stops as soon as the value built so far is
// estimated to hold more than `max_parsed_bytes`: text of many tiny values
// (`[0,0,...]`, `[{},{},...]`) takes 16 to 32 times its size once parsed, and
// is refused before it is built whole.
Result<BoundedParse, ParseRefusal> parse_bounded(std::string_view text,
                                                 std::size_t max_parsed_bytes,
                                                 std::size_t max_depth = kMaxJsonDepth);

}  // namespace common
