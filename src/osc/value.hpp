#pragma once

// One OSC argument as Kelvara sees it, and a message's argument list.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace osc {

struct Nil {
  bool operator==(const Nil&) const = default;
};

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// Tags: i (int32), f (float32), s (string), N (nil), T/F (bool), h (int64),
// d (float64), b (blob). Strings hold UTF-8; invalid bytes from the wire are
// replaced on decoding, never passed on.
using Value = std::variant<std::int32_t, float, std::string, Nil, bool, std::int64_t, double, Blob>;
using Args = std::vector<Value>;

struct Message {
  std::string address;
  Args args;
};

}  // namespace osc
