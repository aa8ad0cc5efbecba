#pragma once

// The mixer reader: every track's strip, every return and the master.
//
// "/live/return/get/num_returns" answers one int32 from 0 to kMaxReturns.
// "/live/kelvara/get/return_mixer" [i] answers i (echo), an int32, then a
//   channel block.
// "/live/kelvara/get/master_mixer" answers a channel block alone.
// "/live/kelvara/get/track_mixer" [t] answers exactly 2n + 8 elements:
//   t (echo), volume text, its automation, pan text, its automation, output
//   routing name, group track index (negative: none), n, then n pairs of send
//   level text and its automation.
// A channel block is exactly 6 + 5k elements: name, volume text, automation,
//   pan text, automation, total devices (>= 0), then k <= total device records.
// Automation states are int32 0 (none), 1 "automated" or 2 "overridden".

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "osc/querier.hpp"
#include "osc/value.hpp"
#include "tools/mixer/addresses.hpp"
#include "tools/mixer/records.hpp"
#include "tools/per_track.hpp"

namespace tools::mixer {

// Live allows 12 return tracks; a larger count is not one Live reports, and
// reading it would start one read per return on the connector's say.
inline constexpr std::int32_t kMaxReturns = 64;

struct Shown {
  std::string text;
  std::optional<std::string> automation;
  bool operator==(const Shown&) const = default;
};

// A display text and its automation state, or nothing when the text is not a
// string or the state not an int32 from 0 to 2.
std::optional<Shown> shown(const osc::Value& text, const osc::Value& state);

// A track_mixer reply, or nothing when it is malformed. Send i feeds
// `send_targets[i]`, or "return {i}" past their end.
std::optional<TrackMix> decode_track(const osc::Args& reply, std::int32_t track,
                                     const std::vector<std::string>& send_targets);

// A channel block (a return's from its third element on, the master's whole
// reply), or nothing when it is malformed.
std::optional<ChannelMix> decode_channel(std::optional<std::int32_t> index,
                                         std::span<const osc::Value> block);

// Reads the returns and the master, then the tracks; never fails as a whole:
// what gave no usable reply is listed in the map.
asio::awaitable<MixerMap> read(std::shared_ptr<osc::query::Querier> query,
                               std::chrono::nanoseconds timeout, TrackRange tracks);

// The partial-result reason, in order: truncation to the first tracks,
// tracks without reply, the unread return count or returns without reply,
// and the master without reply.
std::optional<std::string> reasons(const MixerMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read);

}  // namespace tools::mixer
