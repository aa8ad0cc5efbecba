#pragma once

// The rack contents reader: the chains of one Rack (at most 128 per call,
// asked 32 at a time) between two reads of the rack's fingerprint, each chain
// with its devices from one device offset.
//
// "/live/kelvara/get/rack/fingerprint" [track, path] answers exactly track
//   and path (echo), chain count (>= 0), 64 hex digits.
// "/live/kelvara/get/rack/chains_range" [track, path, start, device offset,
//   count] answers track and path (echo), start (echo), device offset,
//   total chains, a Rack flag, then per chain:
//   name, receiving note (negative: none), muted and soloed flags,
//   sample name (string or nil), total devices, m listed, m device records.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "osc/querier.hpp"
#include "osc/value.hpp"
#include "tools/device_path.hpp"
#include "tools/fingerprint.hpp"
#include "tools/rack_contents/addresses.hpp"
#include "tools/reply_elements.hpp"

namespace tools::rack_contents {

inline constexpr std::int32_t kChainsPerWindow = 32;
inline constexpr std::size_t kMaxChainsPerCall = 128;
inline constexpr int kMaxWindows = 16;
// The Rack flag and the chains' muted and soloed flags: an int32 where any
// value but 0 means true.
inline constexpr FlagRule kRackFlagRule = FlagRule::NonZeroInt;

struct RackChain {
  std::uint32_t index = 0;
  std::string name;  // fenced
  std::optional<std::int32_t> note;
  std::optional<std::string> note_name;
  std::optional<std::string> sample_name;  // fenced
  bool muted = false;
  bool soloed = false;
  std::vector<std::string> devices;  // device labels, chain order
  std::uint64_t total_devices = 0;
  std::uint64_t device_offset = 0;
  std::optional<std::uint64_t> next_device_offset;
  bool operator==(const RackChain&) const = default;
};

struct Window {
  std::int32_t total_chains = 0;
  bool is_rack = false;
  std::vector<RackChain> chains;
};

struct RackContents {
  std::vector<RackChain> chains;
  std::optional<std::uint64_t> total_chains;  // from the first window decoded
  std::optional<bool> is_rack;                // likewise
  bool truncated = false;
  std::optional<std::uint64_t> next_offset;
  std::optional<std::string> reason;  // the last one recorded
  bool operator==(const RackContents&) const = default;
};

// The fenced string at position i, or nothing when absent or not a string.
std::optional<std::string> str_at(const osc::Args& reply, std::size_t i);
// Also accepts nil (no string); the outer nothing means another type.
std::optional<std::optional<std::string>> string_or_nil_at(const osc::Args& reply, std::size_t i);

std::optional<Window> decode_window(const osc::Args& reply, std::int32_t start);

// The chains from `chain_offset`, or the query error that ended the read as a
// whole (a missing first fingerprint answers as a time-out).
asio::awaitable<common::Result<RackContents, osc::query::QueryError>> read(
    osc::query::Querier& query, std::int32_t track, const DevicePath& path,
    std::uint32_t chain_offset, std::uint32_t device_offset, std::chrono::nanoseconds timeout);

// "chains", "truncated", "next_offset", and "total_chains" / "is_rack" when known.
common::Json payload(const RackContents& contents);

}  // namespace tools::rack_contents
