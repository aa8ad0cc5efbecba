#pragma once

// The session clips reader: which slots of each track hold a clip, their
// names, and whether the track takes MIDI. A track is read between two
// fingerprints of its session clips, in pages of 16 slots.
//
// "/live/kelvara/get/session/fingerprint" [track] answers exactly track
//   (echo), slot count (>= 0), 64 hex digits.
// "/live/kelvara/get/session/clips" [track, start, 16] answers track (echo),
//   start (echo), total (>= 0), then exactly min(max(total - start, 0), 16)
//   entries: a clip name (string) or nil (an empty slot).
// "/live/track/get/has_midi_input" [track] answers the track, then the
//   flag (kMidiFlagRule); the first element is not examined.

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
#include "tools/clips/addresses.hpp"
#include "tools/clips/records.hpp"
#include "tools/fingerprint.hpp"
#include "tools/per_track.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clips {

inline constexpr std::int32_t kSlotsPerPage = 16;
// The MIDI flag: a boolean, or an int where any value but 0 means true.
inline constexpr FlagRule kMidiFlagRule = FlagRule::BoolOrNonZeroInt;

struct ClipsPage {
  std::int32_t total = 0;
  std::size_t entries = 0;
  std::vector<Clip> clips;  // slots counted from the page's start
};

// The page's clips with slots counted from 0 within the page, or nothing when
// an entry is neither a string nor nil.
std::optional<std::vector<Clip>> decode_clips(std::span<const osc::Value> entries);
std::optional<ClipsPage> decode_page(const osc::Args& reply, std::int32_t track,
                                     std::int32_t start);
// The flag of a has_midi_input reply, or nothing (its first element is not examined).
std::optional<bool> decode_midi_flag(const osc::Args& reply);

// The page loop: up to `page_limit` pages from `start_slot`. A page that fails
// after good pages keeps the clips read so far, with next_slot at its start.
asio::awaitable<std::optional<TrackClips>> read_track_pages(osc::query::Querier& query,
                                                            std::int32_t track,
                                                            std::int32_t start_slot,
                                                            std::uint32_t page_limit,
                                                            std::chrono::nanoseconds timeout);

// One track between two fingerprints (its `midi` still unknown), or nothing
// when it could not be read whole and unchanged.
asio::awaitable<std::optional<TrackClips>> read_track(osc::query::Querier& query,
                                                      std::int32_t track, std::int32_t start_slot,
                                                      std::uint32_t page_limit,
                                                      std::chrono::nanoseconds timeout);

// Every track of the range at once, one task each (pages and MIDI flag side
// by side), collected in track order.
asio::awaitable<ClipMap> read(std::shared_ptr<osc::query::Querier> query,
                              std::chrono::nanoseconds timeout, std::int32_t start_slot,
                              std::uint32_t pages_per_track, TrackRange tracks);

// In order, joined with "; ": truncation to the first tracks, tracks without
// reply, tracks whose MIDI flag is unknown; nothing when none applies.
std::optional<std::string> reasons(const ClipMap& map, std::uint64_t track_count,
                                   std::uint64_t tracks_read);

}  // namespace tools::clips
