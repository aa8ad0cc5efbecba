/*
 * Collects the mixer state of the master, the returns and a range of tracks into one MixerMap.
 * Small coroutines each send one query and pass the reply to a decoder that accepts it whole or
 * not at all. read() starts the master in the background, reads the returns, and only then the
 * tracks, because the names of the returns label each track's sends. What could not be read is
 * recorded in the map, and reasons() turns those gaps into text.
 */
#include "tools/mixer/reader.hpp"

#include <algorithm>

#include "common/join.hpp"
#include "tools/device_record.hpp"
#include "tools/fence.hpp"
#include "tools/per_track.hpp"
#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::mixer {

namespace {

// Track, volume and its state, pan and its state, output, group, send count; the sends follow.
constexpr std::size_t kTrackHeadSize = 8;
// Name, volume and its state, pan and its state, total device count; the device records follow.
constexpr std::size_t kChannelHeadSize = 6;

std::string numbered_return(std::size_t index) {
  return "return " + std::to_string(index);
}

// Each task holds its own handle to the engine.
asio::awaitable<std::optional<ChannelMix>> read_return(std::shared_ptr<osc::query::Querier> query,
                                                       std::int32_t index,
                                                       std::chrono::nanoseconds timeout) {
  auto reply = co_await query->query(std::string(kReturnMixer.address), wire_args(index), timeout);
  if (!reply.ok()) co_return std::nullopt;
  const auto& args = reply.value();
  auto echo = int32_at(args, 0);
  // The echoed index ties the reply to this return. The second element must be an int32 too, but
  // its value is not used; the channel block starts after it.
  if (args.size() < 2 || !echo || *echo != index || !int32_at(args, 1)) co_return std::nullopt;
  co_return decode_channel(index, std::span<const osc::Value>(args).subspan(2));
}

asio::awaitable<std::optional<ChannelMix>> read_master(std::shared_ptr<osc::query::Querier> query,
                                                       std::chrono::nanoseconds timeout) {
  auto reply = co_await query->query(std::string(kMasterMixer.address), osc::Args{}, timeout);
  if (!reply.ok()) co_return std::nullopt;
  co_return decode_channel(std::nullopt, reply.value());
}

// The send targets are taken by value, so each coroutine keeps its own copy for as long as it is
// suspended.
asio::awaitable<std::optional<TrackMix>> read_track(std::shared_ptr<osc::query::Querier> query,
                                                    std::int32_t track,
                                                    std::vector<std::string> send_targets,
                                                    std::chrono::nanoseconds timeout) {
  auto reply = co_await query->query(std::string(kTrackMixer.address), wire_args(track), timeout);
  if (!reply.ok()) co_return std::nullopt;
  co_return decode_track(reply.value(), track, send_targets);
}

// The return count: the single int32 of the reply, from 0 to kMaxReturns.
asio::awaitable<std::optional<std::int32_t>> read_return_count(osc::query::Querier& query,
                                                               std::chrono::nanoseconds timeout) {
  auto reply = co_await query.query(std::string(kNumReturns.address), osc::Args{}, timeout);
  if (!reply.ok() || reply.value().size() != 1) co_return std::nullopt;
  co_return count_at(reply.value(), 0, kMaxReturns);
}

}  // namespace

// Pairs a display text with its automation state. Either one having the wrong type gives nothing,
// and the decoders below then refuse the whole reply.
std::optional<Shown> shown(const osc::Value& text, const osc::Value& state) {
  const auto* display = std::get_if<std::string>(&text);
  auto automation = as_automation(state);
  if (!display || !automation) return std::nullopt;
  return Shown{*display, automation_label(*automation)};
}

std::optional<TrackMix> decode_track(const osc::Args& reply, std::int32_t track,
                                     const std::vector<std::string>& send_targets) {
  if (reply.size() < kTrackHeadSize) return std::nullopt;
  auto echo = int32_at(reply, 0);
  const std::string* output = string_at(reply, 5);
  auto group = int32_at(reply, 6);
  auto sends = int32_at(reply, 7);
  if (!echo || *echo != track || !output || !group || !sends || *sends < 0) return std::nullopt;
  // The size must match the send count exactly, which keeps the loop below in range: 3 sends need
  // 8 + 6 = 14 elements, the last pair at 12 and 13.
  if (reply.size() != 2 * static_cast<std::size_t>(*sends) + kTrackHeadSize) return std::nullopt;
  auto volume = shown(reply[1], reply[2]);
  auto pan = shown(reply[3], reply[4]);
  if (!volume || !pan) return std::nullopt;

  TrackMix mix;
  mix.track = track;
  mix.volume = volume->text;
  mix.volume_automation = volume->automation;
  mix.pan = pan->text;
  mix.pan_automation = pan->automation;
  mix.output = fence::fence(*output);
  // A negative group means the track is in none, and the field stays unset.
  if (*group >= 0) mix.group_track = *group;
  for (std::size_t i = 0; i < static_cast<std::size_t>(*sends); ++i) {
    std::size_t at = kTrackHeadSize + 2 * i;
    auto level = shown(reply[at], reply[at + 1]);
    if (!level) return std::nullopt;
    // Falls back to a number when there are more sends than known returns, for instance when the
    // return count was not read and the list is empty.
    std::string to = i < send_targets.size() ? send_targets[i] : numbered_return(i);
    mix.sends.push_back(Send{std::move(to), level->text, level->automation});
  }
  return mix;
}

// Shared by returns and the master, which passes no index. The block is the six head elements plus
// whole device records.
std::optional<ChannelMix> decode_channel(std::optional<std::int32_t> index,
                                         std::span<const osc::Value> block) {
  if (block.size() < kChannelHeadSize) return std::nullopt;
  const std::string* name = string_at(block, 0);
  auto total = int32_at(block, 5);
  if (!name || !total || *total < 0) return std::nullopt;
  std::size_t records = block.size() - kChannelHeadSize;
  if (records % kDeviceRecordSize != 0) return std::nullopt;
  std::size_t listed = records / kDeviceRecordSize;
  // Fewer records than the total is a shortened list, more is a contradiction: with a total of 10,
  // 8 records are accepted and marked truncated, 11 are refused.
  if (listed > static_cast<std::size_t>(*total)) return std::nullopt;
  auto volume = shown(block[1], block[2]);
  auto pan = shown(block[3], block[4]);
  if (!volume || !pan) return std::nullopt;

  ChannelMix mix;
  mix.index = index;
  mix.name = fence::fence(*name);
  mix.volume = volume->text;
  mix.volume_automation = volume->automation;
  mix.pan = pan->text;
  mix.pan_automation = pan->automation;
  for (std::size_t at = kChannelHeadSize; at < block.size(); at += kDeviceRecordSize) {
    auto device = decode_device(block.subspan(at, kDeviceRecordSize));
    if (!device) return std::nullopt;
    mix.devices.push_back(std::move(device->label));
  }
  mix.total_devices = static_cast<std::uint64_t>(*total);
  mix.truncated = listed < mix.total_devices;
  return mix;
}

asio::awaitable<MixerMap> read(std::shared_ptr<osc::query::Querier> query,
                               std::chrono::nanoseconds timeout, TrackRange tracks) {
  MixerMap map;
  // Spawned first so that it runs while the returns and tracks are read; it is joined at the end.
  auto master_task =
      common::spawn_joinable(co_await asio::this_coro::executor, read_master(query, timeout));

  auto return_count = co_await read_return_count(*query, timeout);
  // -1 is no valid index and marks that the count itself is unknown. Returns are then taken as 0,
  // so none is queried, and reasons() looks for exactly this list.
  if (!return_count) map.returns_without_reply.push_back(-1);
  const std::int32_t returns = return_count.value_or(0);
  auto return_reads = co_await read_per_track<ChannelMix>(
      TrackRange{0, static_cast<std::uint32_t>(returns)},
      [&](std::uint32_t index) {
        return read_return(query, static_cast<std::int32_t>(index), timeout);
      },
      "return", query->waiting_executor());
  split_reads(return_reads, map.returns, map.returns_without_reply);

  // A send names the return it feeds; a return that was not read is numbered.
  std::vector<std::string> send_targets;
  for (std::int32_t index = 0; index < returns; ++index) {
    std::string target = numbered_return(index);
    // Matched by index rather than position, since a return that failed is absent from the list
    // and shifts those after it. The name is already fenced.
    for (const auto& channel : map.returns)
      if (channel.index == index) target = channel.name;
    send_targets.push_back(std::move(target));
  }

  auto track_reads = co_await read_per_track<TrackMix>(
      tracks,
      [&](std::uint32_t track) {
        return read_track(query, static_cast<std::int32_t>(track), send_targets, timeout);
      },
      "track", query->waiting_executor());
  split_reads(track_reads, map.tracks, map.tracks_without_reply);

  auto master = co_await master_task.join();
  // A failed task leaves the master empty, the same as a reply that was refused.
  if (master.ok()) map.master = std::move(master.value());
  co_return map;
}

std::optional<std::string> reasons(const MixerMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read) {
  std::optional<std::string> tracks;
  if (!map.tracks_without_reply.empty())
    tracks = "no_reply_for_tracks: " + index_list(map.tracks_without_reply);
  std::optional<std::string> returns;
  // Tested before the general case, which would otherwise list -1 as if it were a return.
  if (map.returns_without_reply == std::vector<std::int32_t>{-1})
    returns = "return_count_unread: returns and send targets are unknown";
  else if (!map.returns_without_reply.empty())
    returns = "no_reply_for_returns: " + index_list(map.returns_without_reply);
  std::optional<std::string> master;
  if (!map.master) master = "no_reply_for_master";
  return join_reasons({truncation_reason(track_count, tracks_read), tracks, returns, master});
}

}  // namespace tools::mixer
