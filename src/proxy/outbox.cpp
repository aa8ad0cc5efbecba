/*
 * Turns the outbox into JSON text and back, and keeps it within its bounds. Reading is all or
 * nothing: one bad entry makes parse_outbox refuse the whole text, and load_outbox then answers an
 * empty outbox with a withdrawal pending instead of a partial one. The functions that trim or
 * filter an outbox work on the caller's object in place and write no file, so saving the result is
 * up to the caller.
 */
#include "proxy/outbox.hpp"

#include <algorithm>
#include <system_error>

#include "common/files.hpp"
#include "common/uuid.hpp"
#include "proxy/uuid.hpp"

namespace proxy {

namespace {

using common::Json;
using common::OrderedJson;

OrderedJson entry_json(const PendingEvent& entry) {
  OrderedJson out;
  out["member_id"] = entry.member_id;
  out["turn_id"] = entry.turn_id;
  out["epoch"] = entry.epoch;
  out["queued_at"] = entry.queued_at;
  // Json keeps its keys sorted; the parse keeps that order.
  out["payload"] = OrderedJson::parse(common::dump_compact(entry.payload));
  return out;
}

OrderedJson entries_json(const std::vector<PendingEvent>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : entries) list.push_back(entry_json(entry));
  return list;
}

// A JSON integer may be held as signed or unsigned, so both are tried; -1, 1.0 and "1" give none.
std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The turn id is brought to canonical form here, so later comparisons of turn_id can be plain
// string equality. The payload may be any JSON value, and unknown keys are ignored.
std::optional<PendingEvent> parse_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"member_id", "turn_id", "epoch", "queued_at", "payload"}) {
    if (!value.contains(key)) return std::nullopt;
  }
  const Json& member = value["member_id"];
  const Json& turn = value["turn_id"];
  if (!member.is_string() || !turn.is_string()) return std::nullopt;
  auto turn_id = common::canonical_uuid(turn.get<std::string>());
  auto epoch = non_negative(value["epoch"]);
  auto queued_at = non_negative(value["queued_at"]);
  if (!turn_id || !epoch || !queued_at) return std::nullopt;
  return PendingEvent{member.get<std::string>(), *turn_id, *epoch, *queued_at, value["payload"]};
}

std::optional<std::vector<PendingEvent>> parse_entries(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<PendingEvent> entries;
  entries.reserve(value.size());
  for (const auto& item : value) {
    auto entry = parse_entry(item);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The subtraction is unsigned, so a queued_at ahead of now_ms, as after the clock is set back,
// must answer 0 instead of wrapping to a huge age that would expire the entry at once.
std::uint64_t age(std::uint64_t queued_at, std::uint64_t now_ms) {
  return now_ms > queued_at ? now_ms - queued_at : 0;
}

}  // namespace

std::string outbox_text(const Outbox& outbox) {
  OrderedJson out;
  out["events"] = entries_json(outbox.events);
  out["gaps"] = entries_json(outbox.gaps);
  out["pending_withdrawal"] = outbox.pending_withdrawal;
  out["withdrawal_id"] =
      outbox.withdrawal_id ? OrderedJson(*outbox.withdrawal_id) : OrderedJson(nullptr);
  return common::dump_compact(out);
}

std::optional<Outbox> parse_outbox(std::string_view text) {
  // A file that names a key twice is not trusted to mean either value.
  auto parsed = common::parse_strict(text);
  if (!parsed.ok()) return std::nullopt;
  const Json& value = parsed.value();
  const Json* events = nullptr;
  const Json* gaps = nullptr;
  const Json* pending = nullptr;
  // Lives as long as the pointer below, so that a missing withdrawal_id takes the same path as an
  // explicit null.
  const Json null_value = nullptr;
  const Json* withdrawal = &null_value;
  if (value.is_object()) {
    if (!value.contains("events") || !value.contains("gaps") ||
        !value.contains("pending_withdrawal")) {
      return std::nullopt;
    }
    events = &value["events"];
    gaps = &value["gaps"];
    pending = &value["pending_withdrawal"];
    if (value.contains("withdrawal_id")) withdrawal = &value["withdrawal_id"];
  } else if (value.is_array() && value.size() == 4) {
    events = &value[0];
    gaps = &value[1];
    pending = &value[2];
    withdrawal = &value[3];
  } else {
    return std::nullopt;
  }
  Outbox outbox;
  auto event_list = parse_entries(*events);
  auto gap_list = parse_entries(*gaps);
  if (!event_list || !gap_list || !pending->is_boolean()) return std::nullopt;
  outbox.events = std::move(*event_list);
  outbox.gaps = std::move(*gap_list);
  outbox.pending_withdrawal = pending->get<bool>();
  if (!withdrawal->is_null()) {
    if (!withdrawal->is_string()) return std::nullopt;
    // canonical_uuid answers none for text that is no UUID, which the next line turns into a
    // refusal; without it a bad id would pass as no id at all.
    outbox.withdrawal_id = common::canonical_uuid(withdrawal->get<std::string>());
    if (!outbox.withdrawal_id) return std::nullopt;
  }
  return outbox;
}

Outbox load_outbox(const std::filesystem::path& path) {
  const common::FileRead file = common::read_file(path, kMaxOutboxFileBytes);
  if (file.outcome == common::FileRead::Outcome::Missing) return {};
  Outbox unusable;
  unusable.pending_withdrawal = true;
  if (file.outcome != common::FileRead::Outcome::Read) return unusable;
  auto outbox = parse_outbox(file.bytes);
  return outbox ? std::move(*outbox) : unusable;
}

Json incomplete_stub(std::uint64_t now_ms) {
  return Json{{"at", now_ms}, {"data", nullptr}, {"id", random_uuid()}, {"kind", "incomplete"}};
}

void trim_outbox(Outbox& outbox, std::uint64_t now_ms) {
  std::erase_if(outbox.gaps, [&](const PendingEvent& gap) {
    return age(gap.queued_at, now_ms) >= kMaxEntryAgeMs;
  });
  while (!outbox.events.empty()) {
    // The size test comes last because it writes out the whole outbox, gaps included. A pass that
    // does not return removes one event, so the loop ends at the latest with no events left: 514
    // fresh small events take two drops and return at 512.
    if (outbox.events.size() <= kMaxEntries &&
        age(outbox.events.front().queued_at, now_ms) < kMaxEntryAgeMs &&
        outbox_text(outbox).size() <= kMaxOutboxBytes) {
      return;
    }
    PendingEvent dropped = std::move(outbox.events.front());
    outbox.events.erase(outbox.events.begin());
    const bool has_gap = std::any_of(outbox.gaps.begin(), outbox.gaps.end(), [&](const auto& gap) {
      return gap.member_id == dropped.member_id && gap.turn_id == dropped.turn_id;
    });
    if (!has_gap) {
      // The gap keeps the epoch of the event dropped here but is stamped now_ms, so its own day
      // starts at the drop; with the event's old stamp the next trim could expire it at once.
      outbox.gaps.push_back(PendingEvent{dropped.member_id, dropped.turn_id, dropped.epoch, now_ms,
                                         incomplete_stub(now_ms)});
      if (outbox.gaps.size() > kMaxEntries) outbox.gaps.erase(outbox.gaps.begin());
    }
  }
}

void keep_member(Outbox& outbox, std::string_view member_id) {
  auto other = [&](const PendingEvent& entry) { return entry.member_id != member_id; };
  std::erase_if(outbox.events, other);
  std::erase_if(outbox.gaps, other);
}

}  // namespace proxy
