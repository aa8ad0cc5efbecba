#pragma once

// The values a reply's flag tables probe, with what each rule reads from them
// (nullopt: the reply is refused). Shared so that every reader that names a
// rule is held to the same cases.

#include <cstdint>
#include <optional>
#include <vector>

#include "osc/value.hpp"

namespace tools::testing {

struct FlagCase {
  osc::Value value;
  std::optional<bool> read;
};

// A boolean, or an int where any value but 0 means true.
inline std::vector<FlagCase> boolean_or_any_int_cases() {
  return {
      {true, true},
      {false, false},
      {std::int32_t{0}, false},
      {std::int32_t{1}, true},
      {std::int32_t{2}, true},
      {std::int32_t{7}, true},
      {std::int32_t{-1}, true},
      {1.0f, std::nullopt},
      {osc::Nil{}, std::nullopt},
  };
}

}  // namespace tools::testing
