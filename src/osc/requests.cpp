/*
 * Matches replies to the reads that wait for them. Registering and resolving both build a text key
 * from the address and its leading arguments, so a reply finds its entry only if it echoes those
 * arguments with the same types and values. The map of entries and the set of bulk addresses in
 * flight must change together: whoever adds or erases a bulk entry updates both. When a request
 * ends, its entry is erased first and its waiters are told afterwards, from a list that no longer
 * belongs to the table.
 */
#include "osc/requests.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "common/diag.hpp"
#include "osc/arity.hpp"

namespace osc::requests {
namespace {

using arity::KeyArity;

// to_chars writes the fewest digits that read back as the same value, whatever the locale. The
// longest double fits easily into 64 characters, so the error code is not checked.
std::string shortest(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Separate from the double version because widening would change the digits: 0.1f gives "0.1"
// here, but 0.10000000149011612 as a double.
std::string shortest(float value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

// The shifts make the order of the two parts count. Stored keys are hashed through the same view,
// so a lookup by view lands in the same bucket.
std::size_t PendingKeyHash::operator()(const PendingKeyView& key) const {
  std::size_t seed = std::hash<std::string_view>{}(key.addr);
  return seed ^ (std::hash<std::string_view>{}(key.args) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                 (seed >> 2));
}

std::string arg_text(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t>) {
          return "i" + std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "s" + v;
        } else if constexpr (std::is_same_v<T, float>) {
          return "?f:" + shortest(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return "?d:" + shortest(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return "?h:" + std::to_string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "?T" : "?F";
        } else if constexpr (std::is_same_v<T, Nil>) {
          return "?N";
        } else {
          // A type newly added to Value stops the build here instead of being treated as a blob.
          static_assert(std::is_same_v<T, Blob>);
          std::string text = "?b:";
          for (std::uint8_t byte : v.bytes) {
            static constexpr char kHex[] = "0123456789abcdef";
            // High half first: byte 0xAF gives "af".
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
          }
          return text;
        }
      },
      value);
}

// Arguments 3 and "ab" give "i3", kArgEnd, "sab", kArgEnd; with n = 1 only the first two parts.
std::string key_args_text(const Args& args, std::size_t n) {
  std::string text;
  n = std::min(n, args.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Must write exactly what arg_text writes for an int32, or equal keys would differ.
    if (const auto* number = std::get_if<std::int32_t>(&args[i])) {
      // The usual key argument, written without a temporary text.
      char digits[16];
      auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
      text += 'i';
      text.append(digits, end);
    } else {
      text += arg_text(args[i]);
    }
    text += kArgEnd;
  }
  return text;
}

PendingKey key_of(std::string_view address, const Args& args, std::size_t n) {
  return PendingKey{std::string(address), key_args_text(args, n)};
}

// Appends at the tail, so waiters are told in the order they came. A waiter has a single link and
// can therefore be in one request at a time. Null means nobody waits.
void RequestTable::link_waiter(Pending& entry, Waiter* waiter) {
  if (!waiter) return;
  if (entry.last_waiter) {
    entry.last_waiter->next_in_request_ = waiter;
  } else {
    entry.first_waiter = waiter;
  }
  entry.last_waiter = waiter;
}

void RequestTable::close_waiters(Waiter* first) {
  while (first) {
    // The waiter may be gone once told.
    Waiter* next = std::exchange(first->next_in_request_, nullptr);
    first->closed();
    first = next;
  }
}

// All checks come before the first change, so an error or a busy answer uses up no id and leaves
// the table as it was.
common::Result<RegisterOutcome, std::string> RequestTable::register_request(
    std::string_view address, const Args& args, common::SteadyTime now, Waiter* waiter) {
  KeyArity arity = table_.key_arity(address);
  if (arity.kind == KeyArity::Kind::Unknown) {
    std::string text =
        "no arity entry for " + std::string(address) + "; declare it in its folder's addresses";
    common::programming_error(text);
    return common::err(std::move(text));
  }
  if (arity.kind == KeyArity::Kind::Prefix && args.size() < arity.count) {
    std::string text = std::string(address) + " keys on " + std::to_string(arity.count) +
                       " args but only " + std::to_string(args.size()) +
                       " were given; a short reply could match a truncated key";
    common::programming_error(text);
    return common::err(std::move(text));
  }
  bool bulk = arity.kind == KeyArity::Kind::Bulk;
  // Checked before the key lookup, so even an identical bulk read is answered busy, never joined.
  if (bulk && in_flight_bulk_.contains(std::string(address))) return RegisterOutcome::busy();

  std::string key_args = key_args_text(args, arity.key_args());
  std::string all_args = key_args_text(args, args.size());

  if (auto found = pending_.find(PendingKeyView{address, key_args}); found != pending_.end()) {
    // Same key, different request (say, another window size): its reply would
    // be sized for the other one, so wait until that one ends.
    if (found->second.all_args != all_args) return RegisterOutcome::busy();
    // The joined waiter takes the id of the first request and also its age: issued_at is not
    // renewed.
    link_waiter(found->second, waiter);
    return RegisterOutcome::joined(found->second.id);
  }
  if (bulk) in_flight_bulk_.insert(std::string(address));
  // Ids only count up, so an old id cannot match a later request with the same key.
  std::uint64_t id = next_id_++;
  auto entry = pending_
                   .emplace(PendingKey{std::string(address), std::move(key_args)},
                            Pending{id, now, std::move(all_args)})
                   .first;
  link_waiter(entry->second, waiter);
  return RegisterOutcome::new_request(id);
}

void RequestTable::unwatch(std::string_view address, const Args& args, std::uint64_t id,
                           Waiter& waiter) {
  const std::string key_args = key_args_text(args, table_.key_arity(address).key_args());
  auto found = pending_.find(PendingKeyView{address, key_args});
  // The request may have ended meanwhile and its key been taken by a newer one; the id tells them
  // apart.
  if (found == pending_.end() || found->second.id != id) return;
  Pending& entry = found->second;
  Waiter* before = nullptr;
  for (Waiter* at = entry.first_waiter; at; before = at, at = at->next_in_request_) {
    if (at != &waiter) continue;
    (before ? before->next_in_request_ : entry.first_waiter) = at->next_in_request_;
    // Removing C from A, B, C makes B the last; removing the only waiter leaves both ends null,
    // ready for the next link.
    if (entry.last_waiter == at) entry.last_waiter = before;
    at->next_in_request_ = nullptr;
    return;
  }
}

bool RequestTable::bulk_in_flight(std::string_view address) const {
  return in_flight_bulk_.contains(std::string(address));
}

// A reply of 3, 0.5, "Bass" to an address keyed on one argument looks up "i3" with its end mark.
// If nothing matches, as for a reply that comes after a cancel, the answer is nullopt and nothing
// changes.
std::optional<std::uint64_t> RequestTable::resolve(const Message& message) {
  KeyArity arity = table_.key_arity(message.address);
  const std::string key_args = key_args_text(message.args, arity.key_args());
  auto found = pending_.find(PendingKeyView{message.address, key_args});
  if (found == pending_.end()) return std::nullopt;
  // Id and list head are copied out because the erase destroys the entry.
  const std::uint64_t id = found->second.id;
  Waiter* waiter = found->second.first_waiter;
  pending_.erase(found);
  if (arity.kind == KeyArity::Kind::Bulk) in_flight_bulk_.erase(message.address);
  while (waiter) {
    // The link is read before the call, since the waiter may be gone once it has its reply.
    Waiter* next = std::exchange(waiter->next_in_request_, nullptr);
    waiter->reply(message.args);
    waiter = next;
  }
  return id;
}

// Closes all waiters of the request, including joined ones. A single waiter that leaves must use
// unwatch instead.
void RequestTable::cancel(std::string_view address, const Args& args, std::uint64_t id) {
  KeyArity arity = table_.key_arity(address);
  const std::string key_args = key_args_text(args, arity.key_args());
  auto found = pending_.find(PendingKeyView{address, key_args});
  if (found == pending_.end() || found->second.id != id) return;
  Waiter* waiters = found->second.first_waiter;
  pending_.erase(found);
  if (arity.kind == KeyArity::Kind::Bulk) in_flight_bulk_.erase(std::string(address));
  close_waiters(waiters);
}

std::vector<std::uint64_t> RequestTable::expire(common::SteadyTime now,
                                                std::chrono::nanoseconds max_age) {
  std::vector<std::pair<std::uint64_t, Waiter*>> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A time of issue later than now counts as age zero, not as a negative age.
    auto age = now > it->second.issued_at ? now - it->second.issued_at
                                          : common::SteadyTime::duration::zero();
    if (age > max_age) {
      // The set is updated before the erase, which destroys the address it needs.
      if (table_.key_arity(it->first.addr).kind == KeyArity::Kind::Bulk)
        in_flight_bulk_.erase(it->first.addr);
      expired.emplace_back(it->second.id, it->second.first_waiter);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // The map has no useful order, so sorting gives the ascending ids. They are unique, so the
  // pointers never decide.
  std::sort(expired.begin(), expired.end());
  std::vector<std::uint64_t> ids;
  ids.reserve(expired.size());
  // Waiters are told only after the walk over the map has ended, so nothing they do can disturb
  // its iterator.
  for (auto [id, waiters] : expired) {
    ids.push_back(id);
    close_waiters(waiters);
  }
  return ids;
}

}  // namespace osc::requests
