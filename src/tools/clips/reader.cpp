/*
 * Reads the session clips of a range of tracks and sorts the outcome into a map of read tracks,
 * missing tracks and unknown MIDI flags. Each track's task spawns the flag read, then takes a
 * fingerprint, walks the pages and takes a second fingerprint; a count or fingerprint that
 * disagrees discards the track. Every page is checked against its own total, and the page loop
 * checks the totals against each other. The map is finally turned into a text that says what the
 * result lacks.
 */
#include "tools/clips/reader.hpp"

#include <algorithm>

#include "common/join.hpp"
#include "tools/fence.hpp"
#include "tools/per_track.hpp"
#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clips {

namespace {

// The two halves fail separately: without clips the track counts as missing, while without a flag
// its clips are still listed.
struct TrackRead {
  std::optional<TrackClips> clips;
  std::optional<bool> midi;
};

// The querier is taken as a shared pointer by value because this runs as a spawned task, whose
// coroutine frame then keeps the querier alive.
asio::awaitable<std::optional<bool>> read_midi_flag(std::shared_ptr<osc::query::Querier> query,
                                                    std::int32_t track,
                                                    std::chrono::nanoseconds timeout) {
  auto reply = co_await query->query(std::string(kMidiFlag.address), wire_args(track), timeout);
  if (!reply.ok()) co_return std::nullopt;
  co_return decode_midi_flag(reply.value());
}

// One track's task: its pages and its MIDI flag side by side.
asio::awaitable<std::optional<TrackRead>> read_one_track(std::shared_ptr<osc::query::Querier> query,
                                                         std::int32_t track,
                                                         std::int32_t start_slot,
                                                         std::uint32_t page_limit,
                                                         std::chrono::nanoseconds timeout) {
  // Spawned before the pages are awaited, so the flag read need not wait for them to finish.
  auto midi = common::spawn_joinable(co_await asio::this_coro::executor,
                                     read_midi_flag(query, track, timeout));
  TrackRead read;
  read.clips = co_await read_track(*query, track, start_slot, page_limit, timeout);
  // Joined even when the pages gave nothing, so the spawned read is not left running past this
  // task.
  auto flag = co_await midi.join();
  // The joined value is itself optional: a failed task and a reply without a usable flag both
  // leave `midi` empty.
  if (flag.ok()) read.midi = flag.value();
  co_return read;
}

}  // namespace

// The index counts nil entries as well, so "A", nil, "B" gives slots 0 and 2. One entry of another
// type rejects the whole list rather than being skipped.
std::optional<std::vector<Clip>> decode_clips(std::span<const osc::Value> entries) {
  std::vector<Clip> clips;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (std::holds_alternative<osc::Nil>(entries[i])) continue;
    const auto* name = std::get_if<std::string>(&entries[i]);
    if (!name) return std::nullopt;
    clips.push_back(Clip{static_cast<std::int32_t>(i), fence::fence(*name)});
  }
  return clips;
}

std::optional<ClipsPage> decode_page(const osc::Args& reply, std::int32_t track,
                                     std::int32_t start) {
  const auto total = page_total(reply, track, start);
  if (!total) return std::nullopt;
  // Total 20 from start 16 leaves 4 entries, and total 100 from start 0 gives a full 16. A start
  // of 40 past a total of 20 yields -20, clamped to 0: an empty page, not an error.
  const std::int64_t expected =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(*total) - start, 0, kSlotsPerPage);
  // Slots are known only by position, so a page with an entry too many or too few cannot be
  // numbered and is refused whole.
  if (static_cast<std::int64_t>(reply.size() - 3) != expected) return std::nullopt;
  auto clips = decode_clips(std::span<const osc::Value>(reply).subspan(3));
  if (!clips) return std::nullopt;
  // Page positions become track slots: position 2 on the page from 16 is slot 18.
  for (auto& clip : *clips) clip.slot += start;
  return ClipsPage{*total, static_cast<std::size_t>(expected), std::move(*clips)};
}

std::optional<bool> decode_midi_flag(const osc::Args& reply) {
  return flag_at(reply, 1, kMidiFlagRule);
}

// With 40 slots from 0 the pages start at 0, 16 and 32 and bring 16, 16 and 8 entries; `start`
// then reaches 40 and the loop ends without a next slot. A `page_limit` of 0 asks nothing and
// returns nothing.
asio::awaitable<std::optional<TrackClips>> read_track_pages(osc::query::Querier& query,
                                                            std::int32_t track,
                                                            std::int32_t start_slot,
                                                            std::uint32_t page_limit,
                                                            std::chrono::nanoseconds timeout) {
  std::optional<TrackClips> result;
  std::int32_t start = start_slot;
  for (std::uint32_t pages = 0; pages < page_limit; ++pages) {
    auto reply = co_await query.query(std::string(kClipsPage.address),
                                      wire_args(track, start, kSlotsPerPage), timeout);
    std::optional<ClipsPage> page;
    if (reply.ok()) page = decode_page(reply.value(), track, start);
    // One return serves both cases: after a failed first page `result` is still empty, after a
    // later one it holds the earlier pages.
    if (!page) {
      if (result) result->next_slot = start;
      co_return result;
    }
    if (!result) {
      result.emplace();
      result->track = track;
      result->total_slots = static_cast<std::uint64_t>(page->total);
    } else if (static_cast<std::uint64_t>(page->total) != result->total_slots) {
      // The slots changed between pages.
      co_return std::nullopt;
    }
    for (auto& clip : page->clips) result->clips.push_back(std::move(clip));
    // Only continues while start < total <= 2^31 - 1, so this stays in range.
    start += static_cast<std::int32_t>(page->entries);
    // Slots can remain only after a full page of 16 entries, so every further round moves forward.
    if (start < page->total) {
      result->next_slot = start;
    } else {
      result->next_slot.reset();
      break;
    }
  }
  co_return result;
}

asio::awaitable<std::optional<TrackClips>> read_track(osc::query::Querier& query,
                                                      std::int32_t track, std::int32_t start_slot,
                                                      std::uint32_t page_limit,
                                                      std::chrono::nanoseconds timeout) {
  // The two fingerprints must enclose all the page reads; a change between them would otherwise go
  // unnoticed.
  auto before = co_await read_fingerprint(query, kFingerprint.address, wire_args(track), timeout);
  if (!before) co_return std::nullopt;
  auto result = co_await read_track_pages(query, track, start_slot, page_limit, timeout);
  if (!result) co_return std::nullopt;
  // The pages already agree with each other on the total; this ties them to the first
  // fingerprint's slot count.
  if (result->total_slots != static_cast<std::uint64_t>(before->count)) co_return std::nullopt;
  auto after = co_await read_fingerprint(query, kFingerprint.address, wire_args(track), timeout);
  // This applies to a partial result too: clips kept after a failed later page count only if the
  // second fingerprint matches.
  if (!after || *after != *before) co_return std::nullopt;
  co_return result;
}

asio::awaitable<ClipMap> read(std::shared_ptr<osc::query::Querier> query,
                              std::chrono::nanoseconds timeout, std::int32_t start_slot,
                              std::uint32_t pages_per_track, TrackRange tracks) {
  // The lambda captures by reference, which holds because this coroutine's frame outlives the
  // awaited reads.
  auto reads = co_await read_per_track<TrackRead>(
      tracks,
      [&](std::uint32_t track) {
        return read_one_track(query, static_cast<std::int32_t>(track), start_slot, pages_per_track,
                              timeout);
      },
      "track", query->waiting_executor());
  ClipMap map;
  for (auto& read : reads) {
    const auto track = static_cast<std::int32_t>(read.track);
    // A track without clips drops its flag even if that was read, so no track is listed in both
    // `missing` and `midi_missing`.
    if (!read.value || !read.value->clips) {
      map.missing.push_back(track);
      continue;
    }
    TrackClips clips = std::move(*read.value->clips);
    // Page reading leaves `midi` unset; the flag from the parallel read joins the clips here.
    clips.midi = read.value->midi;
    if (!clips.midi) map.midi_missing.push_back(track);
    map.tracks.push_back(std::move(clips));
  }
  co_return map;
}

// Each part stays empty unless its condition applies, and the order in the list below is the order
// in the text.
std::optional<std::string> reasons(const ClipMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read) {
  std::optional<std::string> no_reply;
  if (!map.missing.empty()) no_reply = "no_reply_for_tracks: " + index_list(map.missing);
  std::optional<std::string> no_flag;
  if (!map.midi_missing.empty())
    no_flag = "midi_flag_unavailable_for_tracks: " + index_list(map.midi_missing) +
              " (their clips are listed, but whether the track is MIDI is unknown)";
  return join_reasons({truncation_reason(track_count, tracks_read), no_reply, no_flag});
}

}  // namespace tools::clips
