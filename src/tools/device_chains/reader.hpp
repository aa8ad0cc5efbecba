#pragma once

// Reading device chains from the connector: a fingerprint of the chain before
// and after, and pages of device records in between, so a chain that changes
// while it is read is never answered.
//
// "/live/kelvara/get/device_chain/fingerprint" [track] answers exactly
//   track (echo), device count (>= 0), 64 hex digits.
// "/live/kelvara/get/device_chain" [track, offset, count] answers
//   track (echo), offset (echo), total (>= 0), then k five-element device
//   records, k <= count and k <= max(total - offset, 0).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osc/querier.hpp"
#include "osc/value.hpp"
#include "tools/device_chains/addresses.hpp"
#include "tools/device_chains/records.hpp"
#include "tools/device_record.hpp"
#include "tools/fingerprint.hpp"
#include "tools/per_track.hpp"

namespace tools::device_chains {

inline constexpr std::uint32_t kMaxDevicesPerTrack = 256;
inline constexpr int kMaxPagesPerTrack = 32;

struct Page {
  std::int32_t total = 0;
  std::vector<Device> devices;
};

std::optional<Page> decode_page(const osc::Args& reply, std::int32_t track, std::int64_t offset,
                                std::int64_t count_asked);

// One track's chain from `device_offset`, at most `max_devices` devices, or
// nothing when the chain could not be read whole and unchanged. A page that
// fails after good pages gives the devices read so far, truncated.
asio::awaitable<std::optional<TrackChain>> read_track(osc::query::Querier& query,
                                                      std::int32_t track,
                                                      std::uint64_t device_offset,
                                                      std::uint32_t max_devices,
                                                      std::chrono::nanoseconds timeout);

// Every track of the range at once, one task each, collected in track order;
// `max_devices` is clamped to 1..256.
asio::awaitable<ChainMap> read(std::shared_ptr<osc::query::Querier> query,
                               std::chrono::nanoseconds timeout, std::uint64_t device_offset,
                               std::uint32_t max_devices, TrackRange tracks);

// "truncated_to_first_{n}_tracks: the set has {total}" and
// "no_reply_for_tracks: {list}", joined with "; ", or nothing.
std::optional<std::string> reasons(const ChainMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read);

}  // namespace tools::device_chains
