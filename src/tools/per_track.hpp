#pragma once

// Reads that span tracks run one task per track, all started before the
// first is awaited, and are collected in track order. A task that ends by a
// fault costs only its own track: it yields nothing, like a track that did
// not answer, and one line goes to standard error.

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/join.hpp"
#include "common/runtime.hpp"

namespace tools {

// Track indices [first, end).
struct TrackRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint32_t size() const { return end > first ? end - first : 0; }
  static TrackRange one(std::uint32_t track) { return {track, track + 1}; }
  bool operator==(const TrackRange&) const = default;
};

template <class T>
struct TrackRead {
  std::uint32_t track = 0;
  std::optional<T> value;  // nothing: the track did not answer or its task failed
};

// `read_track(track)` answers an asio::awaitable<std::optional<T>>. It is
// called once per track, in order, before any task is awaited; make it a
// coroutine function that takes its arguments by value (its own handle to the
// query engine), so each task owns what it reads with. `what` names the
// indices in the failure line ("track", "return").
template <class T, class ReadTrack>
asio::awaitable<std::vector<TrackRead<T>>> read_per_track(TrackRange range, ReadTrack read_track,
                                                          std::string_view what = "track") {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<common::Joinable<std::optional<T>>> tasks;
  tasks.reserve(range.size());
  for (std::uint32_t track = range.first; track < range.end; ++track) {
    tasks.push_back(common::spawn_joinable(executor, read_track(track)));
  }
  std::vector<TrackRead<T>> reads;
  reads.reserve(tasks.size());
  for (std::uint32_t i = 0; i < tasks.size(); ++i) {
    const std::uint32_t track = range.first + i;
    auto outcome = co_await tasks[i].join();
    if (outcome.ok()) {
      reads.push_back(TrackRead<T>{track, std::move(outcome).value()});
    } else {
      common::log_task_failure("tools " + std::string(what) + " " + std::to_string(track) + " read",
                               outcome.error());
      reads.push_back(TrackRead<T>{track, std::nullopt});
    }
  }
  co_return reads;
}

// The tracks of the reads that gave nothing, in track order.
template <class T>
std::vector<std::uint32_t> tracks_without_reply(const std::vector<TrackRead<T>>& reads) {
  std::vector<std::uint32_t> tracks;
  for (const auto& read : reads) {
    if (!read.value) tracks.push_back(read.track);
  }
  return tracks;
}

}  // namespace tools
