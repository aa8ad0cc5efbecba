#pragma once

#include <cstdint>
#include <vector>

namespace analysis {

// A half-open range [start, end) of stream positions: frames counted from 0 at
// the first decoded frame of the played region, through all its intervals.
struct StreamRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const StreamRange&) const = default;
};

using Segments = std::vector<StreamRange>;

}  // namespace analysis
