#pragma once

// The sharing outbox: turn events waiting to be sent, the "incomplete" gaps
// that stand for events it had to drop, and a withdrawal of sharing that the
// service has not confirmed yet. Kept in "pilot-outbox.json" beside the other
// configuration files so that it survives restarts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace proxy {

struct PendingEvent {
  std::string member_id;
  std::string turn_id;  // lower-case hyphenated UUID
  std::uint64_t epoch = 0;
  std::uint64_t queued_at = 0;  // Unix milliseconds
  common::Json payload;         // {"at","data","id","kind"}, keys in byte order
  bool operator==(const PendingEvent&) const = default;
};

struct Outbox {
  std::vector<PendingEvent> events;  // oldest first
  std::vector<PendingEvent> gaps;    // oldest first; sent before any event
  bool pending_withdrawal = false;
  std::optional<std::string> withdrawal_id;
  bool operator==(const Outbox&) const = default;
};

inline constexpr std::string_view kOutboxFileName = "pilot-outbox.json";
inline constexpr std::size_t kMaxOutboxFileBytes = 22'020'096;
inline constexpr std::size_t kMaxOutboxBytes = 20'971'520;
inline constexpr std::size_t kMaxEventBytes = 1'048'576;
inline constexpr std::size_t kMaxEntries = 512;
inline constexpr std::uint64_t kMaxEntryAgeMs = 86'400'000;

// Compact JSON, fields in declared order, payload objects in key order.
std::string outbox_text(const Outbox& outbox);

// The file's text as an outbox: an object with "events", "gaps" and
// "pending_withdrawal" (a missing "withdrawal_id" is null; other keys are
// ignored) or the same four values as an array. None when it is not one.
std::optional<Outbox> parse_outbox(std::string_view text);

// The outbox at start: a missing file is an empty outbox; a file that is too
// large, unreadable or not an outbox is an empty outbox with a withdrawal
// pending (without an id), so nothing is shared until the service confirms.
Outbox load_outbox(const std::filesystem::path& path);

// {"at": now, "data": null, "id": a new random UUID, "kind": "incomplete"}
common::Json incomplete_stub(std::uint64_t now_ms);

// Bounds the outbox in place: gaps expire after a day; while there are more
// than 512 events, the first is a day old, or the whole is over 20,971,520
// bytes, the first event is dropped and its turn gets one gap (at most 512
// gaps, the oldest going first).
void trim_outbox(Outbox& outbox, std::uint64_t now_ms);

// Keeps only the events and gaps of one member, in their order.
void keep_member(Outbox& outbox, std::string_view member_id);

}  // namespace proxy
