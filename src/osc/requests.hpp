#pragma once

// Every read waiting for its reply, keyed by what the reply will echo: the
// address and its key arguments. Identical reads share one entry (and one
// datagram); a bulk address has at most one read in flight; a reply is handed
// to every waiter linked into its entry. Owned by the link thread, which is
// the only thread that registers, resolves, cancels and expires; the mutex
// around it is never contended and stays so that a task failing half-way
// through a change leaves the table marked poisoned. Nothing here waits.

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

// The texts of the key arguments (see arg_text) are packed into one text,
// each ended by kArgEnd: for the usual one to three small key arguments it
// fits the string's own inline storage, so a key costs one allocation (its
// address) to store and none to look up.
inline constexpr char kArgEnd = '\x1f';

struct PendingKey {
  std::string addr;
  std::string args;
  bool operator==(const PendingKey&) const = default;
};

// A key to look up without building a PendingKey.
struct PendingKeyView {
  std::string_view addr;
  std::string_view args;
};

struct PendingKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PendingKeyView& key) const;
  std::size_t operator()(const PendingKey& key) const {
    return (*this)(PendingKeyView{key.addr, key.args});
  }
};

struct PendingKeyEqual {
  using is_transparent = void;
  static PendingKeyView view(const PendingKey& key) { return {key.addr, key.args}; }
  static PendingKeyView view(const PendingKeyView& key) { return key; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a).addr == view(b).addr && view(a).args == view(b).args;
  }
};

// One task waiting for a request's reply: a slot the waiting task owns,
// linked into the request's entry. When the request ends the table calls
// exactly one of reply or closed, and never touches the waiter after that;
// a waiter that leaves earlier is unlinked with unwatch.
class Waiter {
 public:
  // The reply's whole argument list (each waiter gets its own copy).
  virtual void reply(const Args& args) = 0;
  // The request ended without a reply: cancelled or expired.
  virtual void closed() = 0;

 protected:
  ~Waiter() = default;

 private:
  friend class RequestTable;
  Waiter* next_in_request_ = nullptr;
};

struct Pending {
  std::uint64_t id = 0;
  common::SteadyTime issued_at;
  // Texts of every argument sent, packed like the key's, so a request that
  // shares the key but asks for something else (another window size) is not
  // joined to this one.
  std::string all_args;
  // The waiters, in the order they came.
  Waiter* first_waiter = nullptr;
  Waiter* last_waiter = nullptr;
};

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

// The packed texts of the first n arguments (fewer if there are fewer).
std::string key_args_text(const Args& args, std::size_t n);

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
  // For New and Joined, `waiter` (if any) is linked into the request in the
  // same step, so no reply can pass unseen in between.
  common::Result<RegisterOutcome, std::string> register_request(std::string_view address,
                                                                const Args& args,
                                                                common::SteadyTime now,
                                                                Waiter* waiter = nullptr);
  // Unlinks a waiter that gives up before its request ends; the request
  // itself stays.
  void unwatch(std::string_view address, const Args& args, std::uint64_t id, Waiter& waiter);
  // Hands the reply to every waiter; answers the id it resolved.
  std::optional<std::uint64_t> resolve(const Message& message);
  // Withdraws the request only if the key still belongs to `id`; its
  // waiters are closed.
  void cancel(std::string_view address, const Args& args, std::uint64_t id);
  // Drops requests strictly older than max_age, closing their waiters; ids
  // in ascending order.
  std::vector<std::uint64_t> expire(common::SteadyTime now, std::chrono::nanoseconds max_age);

  std::size_t pending_count() const { return pending_.size(); }
  bool bulk_in_flight(std::string_view address) const;
  std::uint64_t next_id() const { return next_id_; }

 private:
  // Tells each waiter of a list that ended that its request closed.
  static void close_waiters(Waiter* first);
  static void link_waiter(Pending& entry, Waiter* waiter);

  arity::Table table_;
  std::unordered_map<PendingKey, Pending, PendingKeyHash, PendingKeyEqual> pending_;
  std::unordered_set<std::string> in_flight_bulk_;
  std::uint64_t next_id_ = 1;
};

using RequestsHandle = std::shared_ptr<common::Guarded<RequestTable>>;

}  // namespace osc::requests
