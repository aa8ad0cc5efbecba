#pragma once

// The native mirror of Live values: the latest value per address and key
// arguments, plus the batch of values changed since the page was last told.
// Shared behind one mutex as `MirrorHandle`. Changed on the link thread only:
// the receive loop observes and evicts values, the deltas forwarder drains
// the pending batch. Read by tool calls on the runtime's workers, by the
// `snapshot` command on the main thread and by report_connection. Each holds
// the lock only to read or change values, never across a wait.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "deltas/delta.hpp"
#include "osc/arity.hpp"
#include "osc/value.hpp"

namespace deltas {

// How often, at most, a batch says only that Live is still there (see drain).
inline constexpr std::chrono::seconds kStillThereInterval{1};

struct Retained {
  std::vector<common::Json> args;  // key arguments included
  common::SteadyTime seen_at;      // when the value was last observed
};

class Coalescer {
 public:
  Coalescer();
  // `addresses` keys each value and says which replies stay out; an empty
  // table keeps every message, keyed by its address alone.
  explicit Coalescer(std::shared_ptr<const common::Clock> clock, osc::arity::Table addresses = {});

  // Keys the message by its address and its own key arguments (per the
  // address table; none for unlisted addresses) and stores it, unless its
  // replies only answer queries.
  void observe(const osc::Message& message);
  // The same for a value made by the bulk decoder; stored unchanged.
  void observe_delta(Delta delta);
  void ingest(const std::string& key, Delta delta);

  // The pending batch in order of first arrival since the last drain: every
  // value observed, changed or not.
  std::vector<Delta> drain();
  // The same drain, for the page: only the values that are new or changed.
  // The connector reads every track again every few seconds; sending the page
  // thousands of unchanged values each time kept an idle window busy. The
  // page counts any batch as a sign that Live is there, so when nothing
  // changed but values kept arriving, at most once per kStillThereInterval
  // the batch is the latest value observed, unchanged, alone.
  std::vector<Delta> drain_changes();
  // Every retained value in first-seen order.
  std::vector<Delta> snapshot() const;
  // The caller gives every key argument; nothing consults the arity table.
  std::optional<Retained> lookup(std::string_view address,
                                 const std::vector<common::Json>& key_args) const;
  // The retained arguments under a key built whole (mirror_key), without a
  // copy, or none: valid while the caller holds the lock and changes nothing.
  // For readers of many values, each keyed into one reused buffer.
  const std::vector<common::Json>* retained_args(const std::string& key) const;
  // Drops the per-track values (one unsigned key argument) of the addresses
  // whose track index is `count` or more.
  void evict_tracks_at_or_beyond(std::span<const std::string_view> addresses, std::uint32_t count);

  std::size_t retained_size() const { return retained_.size(); }
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::shared_ptr<const common::Clock> clock_;
  osc::arity::Table addresses_;
  std::vector<std::string> pending_order_;
  std::vector<std::string> retained_order_;
  std::unordered_map<std::string, Delta> pending_;
  std::unordered_map<std::string, Delta> retained_;
  std::unordered_map<std::string, common::SteadyTime> seen_at_;
  // The pending keys whose value differs from the one retained before.
  std::unordered_set<std::string> changed_;
  // The key observed last, whether anything was observed since the last
  // batch went out, and when that was.
  std::string latest_key_;
  bool observed_since_batch_ = false;
  common::SteadyTime last_batch_at_{};
};

using MirrorHandle = std::shared_ptr<common::Guarded<Coalescer>>;

// Address, "|", then the compact JSON texts of the key arguments joined by ",".
std::string mirror_key(std::string_view address, std::span<const common::Json> key_args);
// mirror_key(address, {index}) written over `key`, whose storage is reused.
void index_key_into(std::string& key, std::string_view address, std::uint64_t index);

}  // namespace deltas
