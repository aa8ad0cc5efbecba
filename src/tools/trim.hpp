#pragma once

// Cutting a reader's result down to the model's budget before it becomes a
// ToolResult, each cut saying where the model can continue.
//
// Each trim takes either the reader's records (any type with the named fields:
// `tracks`, `clips`, `slot`, `next_slot`, `devices`, `device_offset`,
// `next_device_offset`, `truncated`, `index`, `next_clip_index`, `track`) or
// the same result as a JSON value with those keys. Records are measured by
// their compact JSON: `to_record_json(record)` found by argument-dependent
// lookup, else `to_json(record)`; device labels are measured as JSON strings.
//
// Byte trims (mixer tracks, session clips, devices) keep elements while each is
// smaller than the remaining budget (ByteBudget); count trims keep the first
// 512 arrangement placements over all tracks and the first 1,024 notes.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "tools/trim_budget.hpp"

namespace tools {

namespace trim_detail {

template <class T>
concept JsonValue = std::same_as<T, common::Json> || std::same_as<T, common::OrderedJson>;

template <class T>
std::size_t record_size(const T& record) {
  if constexpr (JsonValue<T>) {
    return compact_size(record);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return compact_string_size(record);
  } else if constexpr (requires { to_record_json(record); }) {
    return compact_size(to_record_json(record));
  } else {
    return compact_size(to_json(record));
  }
}

// The field of a record: `record[key]` for a JSON value, `of_struct(record)`
// for a record type.
template <class R, class OfStruct>
decltype(auto) field(R& record, const char* key, OfStruct of_struct) {
  if constexpr (JsonValue<R>) {
    return (record[key]);
  } else {
    return of_struct(record);
  }
}

// Whether a record holds a list under `key`; records always do. A JSON value
// of another shape is left alone rather than reshaped.
template <class R>
bool has_list(const R& record, const char* key) {
  if constexpr (JsonValue<R>) {
    if (!record.is_object()) return false;
    const auto found = record.find(key);
    return found != record.end() && found->is_array();
  } else {
    return true;
  }
}

template <class List>
bool is_list(const List& list) {
  if constexpr (JsonValue<List>) {
    return list.is_array();
  } else {
    return true;
  }
}

template <class List>
List take_list(List& list) {
  List taken = std::move(list);
  if constexpr (JsonValue<List>) {
    list = List::array();
  } else {
    list.clear();
  }
  return taken;
}

template <class List>
void keep_first(List& list, std::size_t count) {
  if (list.size() > count)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end());
}

// Keeps the leading elements that fit the budget; answers how many.
template <class List>
std::size_t count_fitting(const List& items, ByteBudget& budget) {
  std::size_t kept = 0;
  while (kept < items.size() && budget.take(record_size(items[kept]))) ++kept;
  return kept;
}

template <class N>
std::uint64_t as_unsigned(const N& number) {
  if constexpr (JsonValue<N>) {
    if (number.is_number_unsigned()) return number.template get<std::uint64_t>();
    if (number.is_number_integer() && number.template get<std::int64_t>() > 0) {
      return static_cast<std::uint64_t>(number.template get<std::int64_t>());
    }
    return 0;
  } else {
    return static_cast<std::uint64_t>(number);
  }
}

template <class N>
std::optional<std::int64_t> as_signed(const N& number) {
  if constexpr (JsonValue<N>) {
    if (number.is_number_integer() && !number.is_number_unsigned()) {
      return number.template get<std::int64_t>();
    }
    if (number.is_number_unsigned()) {
      return static_cast<std::int64_t>(std::min<std::uint64_t>(
          number.template get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    return std::nullopt;
  } else {
    return static_cast<std::int64_t>(number);
  }
}

inline constexpr auto tracks_field = [](auto& record) -> auto& {
  return record.tracks;
};
inline constexpr auto clips_field = [](auto& record) -> auto& {
  return record.clips;
};
inline constexpr auto devices_field = [](auto& record) -> auto& {
  return record.devices;
};
inline constexpr auto track_field = [](auto& record) -> auto& {
  return record.track;
};
inline constexpr auto slot_field = [](auto& record) -> auto& {
  return record.slot;
};
inline constexpr auto next_slot_field = [](auto& record) -> auto& {
  return record.next_slot;
};
inline constexpr auto device_offset_field = [](auto& record) -> auto& {
  return record.device_offset;
};
inline constexpr auto next_device_offset_field = [](auto& record) -> auto& {
  return record.next_device_offset;
};
inline constexpr auto truncated_field = [](auto& record) -> auto& {
  return record.truncated;
};
inline constexpr auto index_field = [](auto& record) -> auto& {
  return record.index;
};
inline constexpr auto next_clip_index_field = [](auto& record) -> auto& {
  return record.next_clip_index;
};

// Applies `per_track(track, items)` to every track's list under `key` after
// measuring the base with all those lists emptied; the lists are put back
// once `per_track` has cut them.
template <class Map, class ListOf, class PerTrack>
void trim_inner_lists(Map& map, const char* key, ListOf list_of, PerTrack per_track) {
  if (!has_list(map, "tracks")) return;
  auto& tracks = field(map, "tracks", tracks_field);
  using Track = std::remove_reference_t<decltype(tracks[0])>;
  using List = std::remove_reference_t<decltype(field(tracks[0], key, list_of))>;

  std::vector<std::optional<List>> taken;
  taken.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    Track& track = tracks[i];
    if (has_list(track, key)) {
      taken.emplace_back(take_list(field(track, key, list_of)));
    } else {
      taken.emplace_back();
    }
  }
  ByteBudget budget(model_budget(record_size(map)));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (!taken[i]) continue;
    Track& track = tracks[i];
    per_track(track, *taken[i], budget);
    field(track, key, list_of) = std::move(*taken[i]);
  }
}

std::string arrangement_trim_reason(std::uint64_t omitted);
std::string notes_trim_reason(std::uint64_t omitted);

}  // namespace trim_detail

// Mixer: whole tracks, in order, until the first that does not fit; it and
// every later track are left out. Answers that first left-out track's index
// (its "track"), or nothing when all fit.
template <class MixerMap>
std::optional<std::int64_t> trim_mixer_for_model(MixerMap& map) {
  using namespace trim_detail;
  if (!has_list(map, "tracks")) return std::nullopt;
  auto& tracks_in_map = field(map, "tracks", tracks_field);
  auto tracks = take_list(tracks_in_map);
  ByteBudget budget(model_budget(record_size(map)));
  const std::size_t kept = count_fitting(tracks, budget);
  std::optional<std::int64_t> first_left_out;
  if (kept < tracks.size()) first_left_out = as_signed(field(tracks[kept], "track", track_field));
  keep_first(tracks, kept);
  tracks_in_map = std::move(tracks);
  return first_left_out;
}

// Session clips: each track keeps its leading clips while they fit; at the
// first that does not, its `next_slot` becomes that clip's slot. The budget
// carries over from track to track. Answers whether any clip was left out.
template <class ClipMap>
bool trim_clip_map_for_model(ClipMap& map) {
  using namespace trim_detail;
  bool cut = false;
  trim_inner_lists(map, "clips", clips_field, [&cut](auto& track, auto& clips, ByteBudget& budget) {
    const std::size_t kept = count_fitting(clips, budget);
    if (kept == clips.size()) return;
    field(track, "next_slot", next_slot_field) = field(clips[kept], "slot", slot_field);
    keep_first(clips, kept);
    cut = true;
  });
  return cut;
}

// Device chains: each track keeps its leading device labels while they fit;
// at the first that does not, `next_device_offset` becomes `device_offset`
// plus the number kept and `truncated` becomes true. Flags kept beside the
// labels (not written) are cut with them. Answers whether any device was left
// out.
template <class ChainMap>
bool trim_chain_map_for_model(ChainMap& map) {
  using namespace trim_detail;
  bool cut = false;
  trim_inner_lists(map, "devices", devices_field,
                   [&cut](auto& track, auto& devices, ByteBudget& budget) {
                     const std::size_t kept = count_fitting(devices, budget);
                     if (kept == devices.size()) return;
                     const std::uint64_t offset =
                         as_unsigned(field(track, "device_offset", device_offset_field));
                     field(track, "next_device_offset", next_device_offset_field) = offset + kept;
                     field(track, "truncated", truncated_field) = true;
                     keep_first(devices, kept);
                     if constexpr (requires { track.flags; }) keep_first(track.flags, kept);
                     cut = true;
                   });
  return cut;
}

// Arrangement placements: the first 512 over all tracks, in track order. A
// track cut short gets `truncated` and `next_clip_index` at its first
// left-out placement's index; later tracks lose all theirs. Answers the text
// of what was left out, or nothing.
template <class Tracks>
std::optional<std::string> trim_arrangement_for_model(Tracks& tracks) {
  using namespace trim_detail;
  if (!is_list(tracks)) return std::nullopt;
  std::size_t available = arrangement_placement_limit;
  std::uint64_t omitted = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    auto& track = tracks[i];
    if (!has_list(track, "clips")) continue;
    auto& clips = field(track, "clips", clips_field);
    if (clips.size() <= available) {
      available -= clips.size();
      continue;
    }
    auto& first_left_out = clips[available];
    field(track, "next_clip_index", next_clip_index_field) =
        as_unsigned(field(first_left_out, "index", index_field));
    field(track, "truncated", truncated_field) = true;
    omitted += clips.size() - available;
    keep_first(clips, available);
    available = 0;
  }
  if (omitted == 0) return std::nullopt;
  return arrangement_trim_reason(omitted);
}

// Notes: the first 1,024. Answers the text of what was left out, or nothing.
template <class Notes>
std::optional<std::string> trim_notes_for_model(Notes& notes) {
  using namespace trim_detail;
  if (!is_list(notes) || notes.size() <= note_limit) return std::nullopt;
  const std::uint64_t omitted = notes.size() - note_limit;
  keep_first(notes, note_limit);
  return notes_trim_reason(omitted);
}

}  // namespace tools
