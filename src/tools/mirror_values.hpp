#pragma once

// The four values tool calls take from the native mirror instead of asking
// Live: the track count, one track's name, the time signature and the
// locators. Each reader locks the mirror itself for its lookups only; the
// caller must not hold the mirror's lock. A poisoned lock, a value not yet
// mirrored or a value of the wrong shape all read as nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bulk/addresses.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "deltas/coalescer.hpp"

namespace tools {

using Mirror = common::Guarded<deltas::Coalescer>;

// The mirrored values these helpers read, as the link declares them.
inline constexpr std::string_view kTrackCountAddress = bulk::kNumTracks.address;
inline constexpr std::string_view kTrackNameAddress = bulk::kTrackName.address;
inline constexpr std::string_view kNumeratorAddress = bulk::kNumerator.address;
inline constexpr std::string_view kDenominatorAddress = bulk::kDenominator.address;
inline constexpr std::string_view kCuePointsAddress = bulk::kCuePoints.address;

// Both at least 1.
struct TimeSignature {
  std::int64_t numerator = 4;
  std::int64_t denominator = 4;
  bool operator==(const TimeSignature&) const = default;
};

struct Locator {
  std::string name;  // as stored, not fenced
  double beats = 0;
  bool operator==(const Locator&) const = default;
};

// The JSON form of a track index used as a mirror key argument.
inline std::vector<common::Json> track_key(std::uint64_t track) {
  return {common::Json(track)};
}

std::optional<std::uint64_t> track_count(Mirror& mirror);
// The track's stored name, whatever its JSON type; compared as stored.
std::optional<common::Json> track_identity(Mirror& mirror, std::uint64_t track);
// The track count and the stored names of tracks [first, end), read under
// one hold of the mirror's lock; a poisoned lock reads as nothing stored.
struct TrackNames {
  std::optional<std::uint64_t> count;
  std::vector<std::optional<common::Json>> names;  // per track of the range, in order
};
TrackNames track_names(Mirror& mirror, std::uint64_t first, std::uint64_t end);
std::optional<TimeSignature> time_signature(Mirror& mirror);
// Sorted by position; locators at equal positions keep the connector's order.
std::optional<std::vector<Locator>> locators(Mirror& mirror);

}  // namespace tools
