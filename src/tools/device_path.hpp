#pragma once

// A device below a track, however deep inside racks: indices alternating
// device and chain from the track down, always ending on a device, so the
// length is 1, 3, 5, 7 or 9. [2, 0, 1] is device 1 in chain 0 of the rack at
// device 2.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tools {

class DevicePath {
 public:
  static constexpr std::size_t kMaxLength = 9;

  // A JSON array of 1, 3, 5, 7 or 9 integers (by the argument integer rule)
  // from 0 to 2^31 - 1; anything else, or no value (nullptr), is none.
  static std::optional<DevicePath> parse(const common::Json* value);
  static std::optional<DevicePath> parse(const common::Json& value) { return parse(&value); }

  // The connector's form: the indices in decimal joined with "." (2.0.1).
  std::string wire() const;

  const std::vector<std::uint32_t>& indices() const { return indices_; }
  bool operator==(const DevicePath&) const = default;

 private:
  explicit DevicePath(std::vector<std::uint32_t> indices) : indices_(std::move(indices)) {}
  std::vector<std::uint32_t> indices_;
};

namespace path {
using tools::DevicePath;
}

}  // namespace tools
