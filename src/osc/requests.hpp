#pragma once

// Every read waiting for its reply, keyed by what the reply will echo: the
// address and its key arguments. Identical reads share one entry (and one
// datagram); a bulk address has at most one read in flight; replies wake
// every waiter through a one-shot channel. Used under one mutex; nothing here
// waits.

#include <asio/any_io_executor.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "osc/arity.hpp"
#include "osc/value.hpp"

namespace osc::requests {

struct PendingKey {
  std::string addr;
  std::vector<std::string> args;  // texts of the key arguments (see arg_text)
  bool operator==(const PendingKey&) const = default;
};

struct PendingKeyHash {
  std::size_t operator()(const PendingKey& key) const;
};

struct Pending {
  std::uint64_t id = 0;
  common::SteadyTime issued_at;
  // Texts of every argument sent, so a request that shares the key but asks
  // for something else (another window size) is not joined to this one.
  std::vector<std::string> all_args;
};

// Carries one reply's whole argument list; closed when the request ends
// without one.
using ReplyChannel = asio::experimental::concurrent_channel<void(asio::error_code, Args)>;
using ReplyReceiver = std::shared_ptr<ReplyChannel>;

struct RegisterOutcome {
  enum class Kind { New, Joined, Busy };
  Kind kind = Kind::Busy;
  std::uint64_t id = 0;  // for New and Joined

  static RegisterOutcome new_request(std::uint64_t id) { return {Kind::New, id}; }
  static RegisterOutcome joined(std::uint64_t id) { return {Kind::Joined, id}; }
  static RegisterOutcome busy() { return {Kind::Busy, 0}; }
  bool operator==(const RegisterOutcome&) const = default;
};

// "i3" for int32 3, "s2.0.1" for a string, "?<type>:<value>" for the rest,
// so an int 3 and a float 3.0 never give the same text.
std::string arg_text(const Value& value);

// The address and the texts of the first n arguments (fewer if there are fewer).
PendingKey key_of(std::string_view address, const Args& args, std::size_t n);

class RequestTable {
 public:
  // `table` gives every address its key; an empty table registers nothing.
  explicit RequestTable(arity::Table table = {}) : table_(table) {}

  // Busy also when an identical key is waiting with other non-key arguments.
  // An address outside the table, or fewer arguments than its key,
  // is a programming error: one stderr line and an error answer, nothing
  // entered.
  common::Result<RegisterOutcome, std::string> register_request(std::string_view address,
                                                                const Args& args,
                                                                common::SteadyTime now);
  // A receiver for the reply of `id`; call under the same hold of the lock as
  // the registration.
  ReplyReceiver watch(std::uint64_t id, const asio::any_io_executor& executor);
  // Hands the reply to every waiter; answers the id it resolved.
  std::optional<std::uint64_t> resolve(const Message& message);
  // Withdraws the request only if the key still belongs to `id`.
  void cancel(std::string_view address, const Args& args, std::uint64_t id);
  // Drops requests strictly older than max_age; ids in ascending order.
  std::vector<std::uint64_t> expire(common::SteadyTime now, std::chrono::nanoseconds max_age);

  std::size_t pending_count() const { return pending_.size(); }
  bool bulk_in_flight(std::string_view address) const;
  std::uint64_t next_id() const { return next_id_; }

 private:
  void drop_watchers(std::uint64_t id);

  arity::Table table_;
  std::unordered_map<PendingKey, Pending, PendingKeyHash> pending_;
  std::unordered_set<std::string> in_flight_bulk_;
  std::unordered_map<std::uint64_t, std::vector<ReplyReceiver>> watchers_;
  std::uint64_t next_id_ = 1;
};

using RequestsHandle = std::shared_ptr<common::Guarded<RequestTable>>;

}  // namespace osc::requests
