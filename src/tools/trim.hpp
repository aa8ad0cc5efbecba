#pragma once

// The steps every cut to the model's budget shares. Each reader writes its
// own trim over its own records (mixer, clips, device_chains, arrangement,
// clip_notes); these are the pieces they are made of.
//
// A record is measured by its compact JSON, `to_json(record)` found by
// argument-dependent lookup; a device label is measured as a JSON string.

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "tools/trim_budget.hpp"

namespace tools {

template <class T>
std::size_t record_size(const T& record) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return compact_string_size(record);
  } else {
    return compact_size(to_json(record));
  }
}

template <class T>
void keep_first(std::vector<T>& list, std::size_t count) {
  if (list.size() > count)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end());
}

// How many leading elements fit the budget, each taking its share.
template <class T>
std::size_t count_fitting(const std::vector<T>& items, ByteBudget& budget) {
  std::size_t kept = 0;
  while (kept < items.size() && budget.take(record_size(items[kept]))) ++kept;
  return kept;
}

// Cuts every track's list `list` of `map.tracks` with one budget, carried
// from track to track: the base is measured with all those lists emptied,
// then `per_track(track, list, budget)` cuts each list before it is put back.
template <class Map, class Track, class List, class PerTrack>
void trim_inner_lists(Map& map, List Track::*list, PerTrack per_track) {
  std::vector<List> taken;
  taken.reserve(map.tracks.size());
  for (Track& track : map.tracks) taken.push_back(std::exchange(track.*list, List{}));
  ByteBudget budget(model_budget(record_size(map)));
  for (std::size_t i = 0; i < map.tracks.size(); ++i) {
    per_track(map.tracks[i], taken[i], budget);
    map.tracks[i].*list = std::move(taken[i]);
  }
}

}  // namespace tools
