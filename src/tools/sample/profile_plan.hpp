#pragma once

// Dividing the played region into profile steps: half-second steps in time
// for a Simpler or an unwarped clip, beat-to-beat steps for a warped clip
// (whose beats' file frames the connector supplies).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/sample/sample_read.hpp"

namespace tools::sample {

// At most this many beat positions go to the connector.
inline constexpr std::size_t max_beat_positions = 65;

struct OnBeats {
  bool operator==(const OnBeats&) const = default;
};
using TimePlan = std::variant<Steps, Unavailable, OnBeats>;

// Steps in time, a reason, or the answer that the steps follow the beats.
TimePlan plan_without_live(const SampleRead& read);

// Per interval: its start beat, every multiple of a step of 1, 2, 4, ...
// beats strictly inside it, and its end beat; 65 positions in all at most.
std::vector<std::vector<double>> beat_positions(const std::vector<Interval>& intervals);

// The beats as the connector takes them: to six decimals in their shortest
// form, joined with ",".
std::string beats_wire_text(const std::vector<std::vector<double>>& beats);

// Whether the frames of each interval's first and last beat agree with the
// interval's own frame bounds; a missing frame is not compared.
bool ends_match(const SampleRead& read, const std::vector<std::vector<double>>& beats,
                const std::vector<std::optional<double>>& frames);

// Beat-to-beat steps, or "beats_unmapped" when a beat has no frame.
std::variant<Steps, Unavailable> beat_segments(const SampleRead& read,
                                               const std::vector<std::vector<double>>& beats,
                                               const std::vector<std::optional<double>>& frames,
                                               double sample_rate);

}  // namespace tools::sample
