#include "osc/requests.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "common/diag.hpp"
#include "osc/arity.hpp"

namespace osc::requests {
namespace {

using arity::KeyArity;

std::string shortest(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string shortest(float value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::size_t PendingKeyHash::operator()(const PendingKey& key) const {
  std::size_t seed = std::hash<std::string>{}(key.addr);
  for (const std::string& arg : key.args)
    seed ^= std::hash<std::string>{}(arg) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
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
          static_assert(std::is_same_v<T, Blob>);
          std::string text = "?b:";
          for (std::uint8_t byte : v.bytes) {
            static constexpr char kHex[] = "0123456789abcdef";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
          }
          return text;
        }
      },
      value);
}

PendingKey key_of(std::string_view address, const Args& args, std::size_t n) {
  PendingKey key{std::string(address), {}};
  n = std::min(n, args.size());
  key.args.reserve(n);
  for (std::size_t i = 0; i < n; ++i) key.args.push_back(arg_text(args[i]));
  return key;
}

common::Result<RegisterOutcome, std::string> RequestTable::register_request(
    std::string_view address, const Args& args, common::SteadyTime now) {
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
  if (bulk && in_flight_bulk_.contains(std::string(address))) return RegisterOutcome::busy();

  PendingKey key = key_of(address, args, arity.key_args());
  std::vector<std::string> all_args;
  all_args.reserve(args.size());
  for (const Value& value : args) all_args.push_back(arg_text(value));

  if (auto found = pending_.find(key); found != pending_.end()) {
    // Same key, different request (say, another window size): its reply would
    // be sized for the other one, so wait until that one ends.
    if (found->second.all_args != all_args) return RegisterOutcome::busy();
    return RegisterOutcome::joined(found->second.id);
  }
  if (bulk) in_flight_bulk_.insert(std::string(address));
  std::uint64_t id = next_id_++;
  pending_.emplace(std::move(key), Pending{id, now, std::move(all_args)});
  return RegisterOutcome::new_request(id);
}

ReplyReceiver RequestTable::watch(std::uint64_t id, const asio::any_io_executor& executor) {
  auto channel = std::make_shared<ReplyChannel>(executor, 1);
  watchers_[id].push_back(channel);
  return channel;
}

bool RequestTable::bulk_in_flight(std::string_view address) const {
  return in_flight_bulk_.contains(std::string(address));
}

void RequestTable::drop_watchers(std::uint64_t id) {
  auto found = watchers_.find(id);
  if (found == watchers_.end()) return;
  for (const ReplyReceiver& channel : found->second) channel->close();
  watchers_.erase(found);
}

std::optional<std::uint64_t> RequestTable::resolve(const Message& message) {
  KeyArity arity = table_.key_arity(message.address);
  auto found = pending_.find(key_of(message.address, message.args, arity.key_args()));
  if (found == pending_.end()) return std::nullopt;
  std::uint64_t id = found->second.id;
  pending_.erase(found);
  if (arity.kind == KeyArity::Kind::Bulk) in_flight_bulk_.erase(message.address);

  auto waiting = watchers_.find(id);
  if (waiting != watchers_.end()) {
    // Not closed after the send: closing would discard the buffered reply.
    // A waiter that already gave up is simply not there to take it.
    for (const ReplyReceiver& channel : waiting->second)
      channel->try_send(asio::error_code{}, message.args);
    watchers_.erase(waiting);
  }
  return id;
}

void RequestTable::cancel(std::string_view address, const Args& args, std::uint64_t id) {
  KeyArity arity = table_.key_arity(address);
  auto found = pending_.find(key_of(address, args, arity.key_args()));
  if (found == pending_.end() || found->second.id != id) return;
  pending_.erase(found);
  if (arity.kind == KeyArity::Kind::Bulk) in_flight_bulk_.erase(std::string(address));
  drop_watchers(id);
}

std::vector<std::uint64_t> RequestTable::expire(common::SteadyTime now,
                                                std::chrono::nanoseconds max_age) {
  std::vector<std::uint64_t> ids;
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto age = now > it->second.issued_at ? now - it->second.issued_at
                                          : common::SteadyTime::duration::zero();
    if (age > max_age) {
      if (table_.key_arity(it->first.addr).kind == KeyArity::Kind::Bulk)
        in_flight_bulk_.erase(it->first.addr);
      ids.push_back(it->second.id);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) drop_watchers(id);
  return ids;
}

}  // namespace osc::requests
