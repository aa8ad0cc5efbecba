#pragma once

// The device parameters reader: up to 256 parameters of one device from an
// offset, read in windows between two reads of the device's identity.
//
// "/live/kelvara/get/device/identity" [track, path] answers track and path
//   (echo), the device's name, its parameter count (>= 0); more is ignored.
// "/live/device/get/parameters/{name,value_string,automation_state}_range"
//   [track, path, start, count] answer track and path (echo), start (echo),
//   then at most count names (strings), display values (strings) or
//   automation states (int32 0, 1 or 2).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "osc/budget.hpp"
#include "osc/querier.hpp"
#include "osc/value.hpp"
#include "tools/device_params/addresses.hpp"
#include "tools/device_path.hpp"

namespace tools::device_params {

inline constexpr std::uint32_t kMaxParamsPerCall = 256;
inline constexpr int kMaxWindowReads = 16;
// A window that times out is halved until it holds this many or fewer.
inline constexpr std::uint32_t kSmallestHalvedWindow = 8;

struct Identity {
  std::string name;  // fenced
  std::int32_t parameter_count = 0;
  bool operator==(const Identity&) const = default;
};

struct Param {
  std::uint32_t index = 0;
  std::string name;   // fenced
  std::string value;  // fenced display text
  std::optional<std::string> automation;
  bool operator==(const Param&) const = default;
};

struct DeviceParams {
  std::string device;         // fenced
  std::vector<Param> params;  // index order
  std::uint64_t total = 0;
  std::optional<std::uint64_t> next_offset;  // set exactly when truncated
  std::optional<std::string> reason;         // the last one recorded
  bool operator==(const DeviceParams&) const = default;
};

// The three replies of one window, each a reply or the query's error.
struct WindowReplies {
  osc::query::QueryResult names;
  osc::query::QueryResult values;
  osc::query::QueryResult states;
};

std::optional<Identity> decode_identity(const osc::Args& reply, std::int32_t track,
                                        const std::string& path);
// The fenced strings after the echoed start, at most `count`, or nothing.
std::optional<std::vector<std::string>> decode_strings(const osc::Args& reply, std::uint32_t start,
                                                       std::uint32_t count);
// The automation labels after the echoed start, at most `count`, or nothing.
std::optional<std::vector<std::optional<std::string>>> decode_states(const osc::Args& reply,
                                                                     std::uint32_t start,
                                                                     std::uint32_t count);

asio::awaitable<std::optional<Identity>> device_identity(osc::query::Querier& query,
                                                         std::int32_t track, const DevicePath& path,
                                                         std::chrono::nanoseconds timeout);
// Sends the three range queries of one window at once and waits for all three.
asio::awaitable<WindowReplies> fetch_window(osc::query::Querier& query, std::int32_t track,
                                            const DevicePath& path, osc::budget::ParamWindow window,
                                            std::chrono::nanoseconds timeout);

// The parameters from `offset`, or the query error that ended the read as a
// whole (a missing identity answers as a time-out).
asio::awaitable<common::Result<DeviceParams, osc::query::QueryError>> read(
    osc::query::Querier& query, std::int32_t track, const DevicePath& path, std::uint32_t offset,
    std::chrono::nanoseconds timeout);

// The tool's value: "device", "params", "total", "truncated", "next_offset".
common::Json payload(const DeviceParams& params);

}  // namespace tools::device_params
