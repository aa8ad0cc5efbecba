/*
 * Answers a track's values from the mirror in two steps. read() looks up six addresses under the
 * track's index, converts what it finds by JSON type and measures the age of the oldest entry;
 * detail_result() turns that into a ToolResult from the age and the query time.
 */
#include "tools/track_detail/reader.hpp"

#include <array>

#include "bulk/addresses.hpp"
#include "tools/fence.hpp"

namespace tools::track_detail {

namespace {

template <class T>
common::Json optional_json(const std::optional<T>& value) {
  return value ? common::Json(*value) : common::Json(nullptr);
}

common::Json optional_number(const std::optional<double>& value) {
  return value ? common::number_json(*value) : common::Json(nullptr);
}

std::optional<std::string> as_text(const common::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Integers count as numbers, so a stored 1 becomes 1.0; a boolean or a string yields nothing.
std::optional<double> as_number(const common::Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> as_flag(const common::Json* value) {
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

common::Json to_json(const TrackDetail& detail) {
  common::Json out = common::Json::object();
  out["index"] = detail.index;
  out["name"] = optional_json(detail.name);
  out["fader"] = optional_number(detail.fader);
  out["fader_db"] = optional_json(detail.fader_db);
  out["pan"] = optional_number(detail.pan);
  out["mute"] = optional_json(detail.mute);
  out["solo"] = optional_json(detail.solo);
  return out;
}

std::optional<TrackDetailRead> read(const deltas::Coalescer& mirror, std::uint32_t track,
                                    common::SteadyTime now) {
  // The order matters: value(0) to value(5) below pick the entries by position.
  static constexpr std::array<std::string_view, 6> kAddresses = {
      bulk::kTrackName.address,    bulk::kTrackVolume.address, bulk::kTrackVolumeDb.address,
      bulk::kTrackPanning.address, bulk::kTrackMute.address,   bulk::kTrackSolo.address};
  const std::vector<common::Json> key = {common::Json(track)};

  std::array<std::optional<common::Json>, kAddresses.size()> values;
  std::optional<common::SteadyTime> earliest;
  for (std::size_t i = 0; i < kAddresses.size(); ++i) {
    auto retained = mirror.lookup(kAddresses[i], key);
    if (!retained) continue;
    // Counted before the argument check, so an entry without a value still ages the result.
    if (!earliest || retained->seen_at < *earliest) earliest = retained->seen_at;
    // The first argument is the echoed track index.
    if (retained->args.size() >= 2) values[i] = std::move(retained->args[1]);
  }
  if (!earliest) return std::nullopt;

  const auto value = [&](std::size_t i) { return values[i] ? &*values[i] : nullptr; };
  TrackDetailRead read;
  read.detail.index = track;
  if (auto name = as_text(value(0))) read.detail.name = fence::fence(*name);
  read.detail.fader = as_number(value(1));
  read.detail.fader_db = as_text(value(2));
  read.detail.pan = as_number(value(3));
  read.detail.mute = as_flag(value(4));
  read.detail.solo = as_flag(value(5));
  // An entry stamped after now would give a negative age, which detail_result would cast to a huge
  // unsigned number.
  read.age = *earliest > now
                 ? std::chrono::nanoseconds(0)
                 : std::chrono::duration_cast<std::chrono::nanoseconds>(now - *earliest);
  return read;
}

ToolResult detail_result(const TrackDetailRead& read, std::uint64_t queried_at) {
  const auto age_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(read.age).count());
  ToolResult result;
  result.value = to_json(read.detail);
  result.queried_at = queried_at;
  // An age of 4,600.999 ms counts as 4,600, so a query at 100,000 is fresh as of 95,400. The
  // comparison keeps the unsigned subtraction from wrapping.
  result.fresh_as_of = age_ms > queried_at ? 0 : queried_at - age_ms;
  // Compared in nanoseconds, so 4,500 ms plus 1 ns is already stale although age_ms is 4,500.
  result.fresh = read.age <= kFreshFor;
  return result;
}

}  // namespace tools::track_detail
