/*
 * Reads device chains and answers a track only if its chain held still during the read. `read`
 * starts one task per track; each takes a fingerprint, asks for pages from the offset the earlier
 * ones reached, then takes the fingerprint again and compares. `decode_page` checks a page's shape
 * before its devices are counted. Tracks that give nothing end up in `missing`, which `reasons`
 * turns into text.
 */
#include "tools/device_chains/reader.hpp"

#include "tools/reasons.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "tools/per_track.hpp"
#include "tools/reply_elements.hpp"

namespace tools::device_chains {

namespace {

// Offsets are sent as int32, so a larger one has to be refused before the narrowing cast.
constexpr std::int64_t kMaxWireInt = std::numeric_limits<std::int32_t>::max();

// Each task holds its own handle to the engine.
asio::awaitable<std::optional<TrackChain>> read_track_owned(
    std::shared_ptr<osc::query::Querier> query, std::int32_t track, std::uint64_t device_offset,
    std::uint32_t max_devices, std::chrono::nanoseconds timeout) {
  // This coroutine's frame keeps the querier alive while `read_track` uses it by reference across
  // suspensions.
  co_return co_await read_track(*query, track, device_offset, max_devices, timeout);
}

}  // namespace

std::optional<Page> decode_page(const osc::Args& reply, std::int32_t track, std::int64_t offset,
                                std::int64_t count_asked) {
  const auto total = page_total(reply, track, offset);
  if (!total) return std::nullopt;
  // The three header elements must be accepted before this point: the size is unsigned, and a
  // shorter reply would wrap around.
  std::size_t records = reply.size() - 3;
  if (records % kDeviceRecordSize != 0) return std::nullopt;
  auto listed = static_cast<std::int64_t>(records / kDeviceRecordSize);
  // At offset 4 of 5 one record may follow. Past the end the difference is negative, and the max
  // turns it into "none allowed".
  if (listed > count_asked || listed > std::max<std::int64_t>(*total - offset, 0))
    return std::nullopt;

  Page page{*total, {}};
  std::span<const osc::Value> elements(reply);
  for (std::size_t at = 3; at < reply.size(); at += kDeviceRecordSize) {
    auto device = decode_device(elements.subspan(at, kDeviceRecordSize));
    if (!device) return std::nullopt;
    page.devices.push_back(std::move(*device));
  }
  return page;
}

asio::awaitable<std::optional<TrackChain>> read_track(osc::query::Querier& query,
                                                      std::int32_t track,
                                                      std::uint64_t device_offset,
                                                      std::uint32_t max_devices,
                                                      std::chrono::nanoseconds timeout) {
  auto before = co_await read_fingerprint(query, kFingerprint.address, wire_args(track), timeout);
  if (!before) co_return std::nullopt;

  const auto base = static_cast<std::int64_t>(device_offset);
  const auto limit = static_cast<std::int64_t>(max_devices);
  std::int64_t listed = 0;
  std::optional<std::int32_t> total;
  std::vector<Device> devices;
  // The cap bounds the queries when pages come back small: at one device per page, 32 devices are
  // read and `next_device_offset` points to the rest.
  for (int pages = 0; pages < kMaxPagesPerTrack; ++pages) {
    std::int64_t offset = base + listed;
    if (offset > kMaxWireInt) co_return std::nullopt;
    std::int64_t count = limit - listed;
    auto reply = co_await query.query(
        std::string(kPage.address),
        wire_args(track, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(count)),
        timeout);
    // A lost page only ends the loop. If it was the first one, `total` is still empty and the read
    // gives nothing.
    if (!reply.ok()) break;
    auto page = decode_page(reply.value(), track, offset, count);
    if (!page) break;
    // Pages that disagree on the total read a chain that changed under us.
    if (total && page->total != *total) co_return std::nullopt;
    total = page->total;
    listed += static_cast<std::int64_t>(page->devices.size());
    bool page_was_empty = page->devices.empty();
    for (auto& device : page->devices) devices.push_back(std::move(device));
    // An empty page must stop the loop, since the next request would repeat the same offset.
    if (!(base + listed < *total) || page_was_empty || listed >= limit) break;
  }
  if (!total) co_return std::nullopt;
  if (*total != before->count) co_return std::nullopt;

  // Taken after the last page, so a change that leaves the device count alone still shows.
  auto after = co_await read_fingerprint(query, kFingerprint.address, wire_args(track), timeout);
  if (!after || *after != *before) co_return std::nullopt;

  TrackChain chain;
  chain.track = track;
  chain.device_offset = device_offset;
  chain.total_devices = static_cast<std::uint64_t>(*total);
  for (auto& device : devices) {
    chain.devices.push_back(std::move(device.label));
    chain.flags.push_back(DeviceFlags{device.kind, device.on});
  }
  // Set whether the limit, the page cap or a failed page ended the loop; an offset past the end
  // leaves it empty.
  if (base + listed < *total) chain.next_device_offset = static_cast<std::uint64_t>(base + listed);
  chain.truncated = chain.next_device_offset.has_value();
  co_return chain;
}

asio::awaitable<ChainMap> read(std::shared_ptr<osc::query::Querier> query,
                               std::chrono::nanoseconds timeout, std::uint64_t device_offset,
                               std::uint32_t max_devices, TrackRange tracks) {
  // A request for 0 devices reads 1, and one for 1,000 reads 256.
  const std::uint32_t limit = std::clamp<std::uint32_t>(max_devices, 1, kMaxDevicesPerTrack);
  auto reads = co_await read_per_track<TrackChain>(
      tracks,
      [&](std::uint32_t track) {
        return read_track_owned(query, static_cast<std::int32_t>(track), device_offset, limit,
                                timeout);
      },
      "track", query->waiting_executor());
  ChainMap map;
  split_reads(reads, map.tracks, map.missing);
  co_return map;
}

std::optional<std::string> reasons(const ChainMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read) {
  std::optional<std::string> no_reply;
  if (!map.missing.empty()) no_reply = "no_reply_for_tracks: " + index_list(map.missing);
  return join_reasons({truncation_reason(track_count, tracks_read), no_reply});
}

}  // namespace tools::device_chains
