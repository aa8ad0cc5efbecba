#pragma once

// Reads that span tracks run one task per track, all started before the
// first is awaited, and are collected in track order. A task that ends by a
// fault costs only its own track: it yields nothing, like a track that did
// not answer, and one line goes to standard error.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

namespace per_track_detail {

// What the tasks of one read leave for the reader. Each task writes only its
// own elements, then counts down; the last one signals `done` once, so the
// reader is woken once per read, not once per track.
template <class T>
struct Collected {
  Collected(const asio::any_io_executor& reader, std::size_t count)
      : values(count), failures(count), remaining(count), done(reader, 1) {}
  std::vector<std::optional<T>> values;
  std::vector<std::exception_ptr> failures;
  std::atomic<std::size_t> remaining;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
};

// Counts one task's end however it ends: a parameter of the task, it goes
// with its frame, also when the runtime's stop destroys that frame (started
// or not), so that the reader, waiting on a channel its own frame holds, is
// never left waiting for good.
template <class T>
class CountDown {
 public:
  explicit CountDown(std::shared_ptr<Collected<T>> collected) : collected_(std::move(collected)) {}
  CountDown(CountDown&& other) noexcept = default;
  CountDown& operator=(CountDown&&) = delete;
  ~CountDown() {
    if (collected_ && collected_->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
      collected_->done.try_send(asio::error_code{}, true);
  }
  Collected<T>& operator*() const { return *collected_; }

 private:
  std::shared_ptr<Collected<T>> collected_;
};

template <class T>
asio::awaitable<void> read_into(CountDown<T> collected, std::size_t at,
                                asio::awaitable<std::optional<T>> task) {
  try {
    (*collected).values[at] = co_await std::move(task);
  } catch (...) {
    (*collected).failures[at] = std::current_exception();
  }
}

}  // namespace per_track_detail

// `read_track(track)` answers an asio::awaitable<std::optional<T>>. It is
// called once per track, in order, before any task is awaited; make it a
// coroutine function that takes its arguments by value (its own handle to the
// query engine), so each task owns what it reads with. `what` names the
// indices in the failure line ("track", "return"). The tasks run on `run_on`
// when given: the query engine's own executor (Querier::waiting_executor), so
// that a track's query and its reply never cross threads; else on the
// reader's executor.
template <class T, class ReadTrack>
asio::awaitable<std::vector<TrackRead<T>>> read_per_track(TrackRange range, ReadTrack read_track,
                                                          std::string_view what = "track",
                                                          asio::any_io_executor run_on = {}) {
  std::vector<TrackRead<T>> reads;
  if (range.size() == 0) co_return reads;
  const auto reader = co_await asio::this_coro::executor;
  if (!run_on) run_on = reader;
  auto collected = std::make_shared<per_track_detail::Collected<T>>(reader, range.size());
  for (std::uint32_t track = range.first; track < range.end; ++track) {
    asio::co_spawn(run_on,
                   per_track_detail::read_into<T>(per_track_detail::CountDown<T>(collected),
                                                  track - range.first, read_track(track)),
                   asio::detached);
  }
  auto [ec, signalled] =
      co_await collected->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  reads.reserve(range.size());
  for (std::uint32_t i = 0; i < range.size(); ++i) {
    const std::uint32_t track = range.first + i;
    if (ec || !signalled || collected->failures[i]) {
      common::log_task_failure(
          "tools " + std::string(what) + " " + std::to_string(track) + " read",
          ec ? std::make_exception_ptr(std::system_error(ec)) : collected->failures[i]);
      reads.push_back(TrackRead<T>{track, std::nullopt});
    } else {
      reads.push_back(TrackRead<T>{track, std::move(collected->values[i])});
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

// Moves each value into `values` and lists each track that gave none in
// `missing`, both in track order.
template <class T>
void split_reads(std::vector<TrackRead<T>>& reads, std::vector<T>& values,
                 std::vector<std::int32_t>& missing) {
  for (auto& read : reads) {
    if (read.value)
      values.push_back(std::move(*read.value));
    else
      missing.push_back(static_cast<std::int32_t>(read.track));
  }
}

}  // namespace tools
