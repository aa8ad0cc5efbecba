/*
 * Reads arrangement timelines page by page and gathers them into one map. read starts a task per
 * track, and each reads a fingerprint, then pages until the total is reached, then the fingerprint
 * again to detect edits made in between. A track without a usable start or end is reported as
 * missing, while one that breaks off midway keeps its clips and says where to continue.
 */
#include "tools/arrangement/reader.hpp"
#include "tools/arrangement/addresses.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tools/arrangement/decode.hpp"
#include "tools/per_track.hpp"
#include "tools/reply_elements.hpp"

namespace tools::arrangement {

namespace {

// Holds the shared pointer by value in its own coroutine frame, which keeps the querier alive
// while read_track_from uses it by reference.
asio::awaitable<std::optional<TrackArrangement>> read_track_task(
    std::shared_ptr<osc::query::Querier> engine, std::chrono::nanoseconds timeout,
    std::int32_t track, std::int32_t first_clip) {
  co_return co_await read_track_from(*engine, timeout, track, first_clip);
}

}  // namespace

asio::awaitable<std::optional<TrackArrangement>> read_track_from(osc::query::Querier& engine,
                                                                 std::chrono::nanoseconds timeout,
                                                                 std::int32_t track,
                                                                 std::int32_t first_clip) {
  const auto before =
      co_await read_fingerprint(engine, kFingerprint.address, wire_args(track), timeout);
  if (!before) co_return std::nullopt;

  TrackArrangement read;
  read.track = track;
  std::optional<std::int32_t> total;
  int pages = 0;
  // Clip counts stay within the connector's 32-bit total, so offsets fit.
  const auto position = [&] {
    // The index right after the last clip gathered; it serves as the next page's offset and, when
    // cut short, as the place to continue.
    return std::int64_t{first_clip} + static_cast<std::int64_t>(read.clips.size());
  };
  for (;;) {
    if (pages == kMaxPagesPerTrack) {
      read.truncated = true;
      break;
    }
    const auto page_offset = static_cast<std::int32_t>(position());
    osc::Args args{track, page_offset, kClipsPerPage};
    const auto reply = co_await engine.query(std::string(kPage.address), std::move(args), timeout);
    auto page = reply.ok() ? decode_page(reply.value(), page_offset) : std::nullopt;
    if (!page) {
      // Without a first page there is nothing to show, so the track counts as missing; a later
      // failure keeps the clips already read.
      if (pages == 0) co_return std::nullopt;
      read.truncated = true;
      break;
    }
    ++pages;
    auto& [page_total, clips] = *page;
    if (!total) {
      total = page_total;
    } else if (page_total != *total) {
      // The clips of this page are not added, since they belong to a different state of the
      // timeline. With 48 clips read and a new total of 40 nothing is left to fetch, so the track
      // is changed but not truncated.
      read.changed = true;
      read.truncated = position() < page_total;
      break;
    }
    const bool carried_none = clips.empty();
    for (auto& clip : clips) read.clips.push_back(std::move(clip));
    if (position() >= *total) break;
    // An empty page before the total would leave the offset where it is, and the same request
    // would be repeated.
    if (carried_none) {
      read.truncated = true;
      break;
    }
  }

  const auto after =
      co_await read_fingerprint(engine, kFingerprint.address, wire_args(track), timeout);
  if (!after) co_return std::nullopt;
  // The pages may mix two states of the timeline, so all clips are dropped. Clearing truncated
  // also keeps a continuation index from being set below.
  if (!(*after == *before)) {
    read.clips.clear();
    read.changed = true;
    read.truncated = false;
  }
  if (read.truncated) read.next_clip_index = static_cast<std::uint64_t>(position());
  co_return read;
}

asio::awaitable<ArrangementMap> read(std::shared_ptr<osc::query::Querier> engine,
                                     std::chrono::nanoseconds timeout, std::int32_t first_clip,
                                     TrackRange tracks) {
  auto reads = co_await read_per_track<TrackArrangement>(
      tracks,
      [&](std::uint32_t track) {
        return read_track_task(engine, timeout, static_cast<std::int32_t>(track), first_clip);
      },
      "track", engine->waiting_executor());
  ArrangementMap map;
  for (auto& read : reads) {
    const auto track = static_cast<std::int32_t>(read.track);
    if (!read.value) {
      map.missing.push_back(track);
      continue;
    }
    // A changed track is listed here and still kept among the tracks, unlike a missing one.
    if (read.value->changed) map.changed_tracks.push_back(track);
    map.tracks.push_back(std::move(*read.value));
  }
  co_return map;
}

}  // namespace tools::arrangement
