/*
 * Turns fractional file frames into whole indices and lays the played intervals end to end as one
 * stream, so repeated file frames count again.
 */
#include "tools/sample/sample_read.hpp"

#include <cmath>
#include <limits>

#include "analysis/saturating.hpp"

namespace tools::sample {

std::uint64_t frame_index(double frame) {
  if (!(frame > 0)) return 0;  // negatives and NaN
  const double rounded = std::round(frame);
  // The literal rounds to 2^64 as a double; casting that or anything larger, infinity included,
  // would be undefined.
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::vector<std::uint64_t> stream_offsets(const std::vector<Interval>& intervals) {
  std::vector<std::uint64_t> out;
  std::uint64_t running = 0;
  for (const Interval& interval : intervals) {
    // Stored before adding this interval's length: frames 0-88200 then 22050-88200 give offsets 0
    // and 88200.
    out.push_back(running);
    running = analysis::sat_add(running, analysis::sat_sub(frame_index(interval.end_frame),
                                                           frame_index(interval.start_frame)));
  }
  return out;
}

}  // namespace tools::sample
