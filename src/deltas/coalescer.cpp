/*
 * Turns incoming messages into keyed JSON values, keeps the latest one per key and batches what
 * arrived since the last drain. observe converts a message, observe_delta derives its key and
 * ingest updates the state that the drains, the snapshot and the lookups read. Each order list
 * must name the same keys as its map, because drain and snapshot read the maps with at(), which
 * throws on a missing key.
 */
#include "deltas/coalescer.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "osc/arity.hpp"

namespace deltas {
namespace {

// The text after "|" of a per-track key: digits only, an optional leading
// "+", fits in 32 bits unsigned.
std::optional<std::uint32_t> track_index_of(std::string_view text) {
  // std::from_chars accepts no leading plus sign, so one is removed here; in "++8" the second one
  // fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  // 99999999999 passes the digit check but overflows 32 bits, so it gives no index and its key is
  // not evicted.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string mirror_key(std::string_view address, std::span<const common::Json> key_args) {
  std::string key(address);
  key += '|';
  for (std::size_t i = 0; i < key_args.size(); ++i) {
    if (i > 0) key += ',';
    // The JSON text keeps types apart: 1, 1.0 and "1" make three different keys.
    key += common::dump_compact(key_args[i]);
  }
  return key;
}

void index_key_into(std::string& key, std::string_view address, std::uint64_t index) {
  key.assign(address);
  key += '|';
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. No
  // terminator is written, hence the append up to written.ptr.
  char digits[20];
  const auto written = std::to_chars(digits, digits + sizeof digits, index);
  key.append(digits, written.ptr);
}

Coalescer::Coalescer() : Coalescer(common::system_clock()) {}

Coalescer::Coalescer(std::shared_ptr<const common::Clock> clock, osc::arity::Table addresses)
    : clock_(std::move(clock)), addresses_(addresses) {}

void Coalescer::observe(const osc::Message& message) {
  if (addresses_.query_only(message.address)) return;
  Delta delta{message.address, {}};
  delta.args.reserve(message.args.size());
  for (const osc::Value& value : message.args) delta.args.push_back(to_json(value));
  observe_delta(std::move(delta));
}

void Coalescer::observe_delta(Delta delta) {
  // A value with fewer arguments than its key arity is keyed by those it has; first(n) requires n
  // to be within the size.
  std::size_t n = std::min(addresses_.key_arity(delta.addr).key_args(), delta.args.size());
  std::string key = mirror_key(delta.addr, std::span(delta.args).first(n));
  ingest(key, std::move(delta));
}

void Coalescer::ingest(const std::string& key, Delta delta) {
  auto retained = retained_.find(key);
  const bool is_new = retained == retained_.end();
  // Must run before retained_ is overwritten below. The comparison is with the last value
  // observed, not the last one sent, so going from A to B and back to A between drains still marks
  // the key.
  if (is_new || retained->second.args != delta.args) changed_.insert(key);
  if (!pending_.contains(key)) pending_order_.push_back(key);
  // A copy, because the delta is moved into retained_ at the end.
  pending_.insert_or_assign(key, delta);
  if (is_new) retained_order_.push_back(key);
  seen_at_.insert_or_assign(key, clock_->steady_now());
  latest_key_ = key;
  observed_since_batch_ = true;
  if (is_new)
    retained_.emplace(key, std::move(delta));
  else
    retained->second = std::move(delta);
}

std::vector<Delta> Coalescer::drain() {
  std::vector<Delta> batch;
  batch.reserve(pending_order_.size());
  for (const std::string& key : pending_order_) batch.push_back(std::move(pending_.at(key)));
  pending_order_.clear();
  pending_.clear();
  changed_.clear();
  return batch;
}

std::vector<Delta> Coalescer::drain_changes() {
  std::vector<Delta> batch;
  for (const std::string& key : pending_order_) {
    if (changed_.contains(key)) batch.push_back(std::move(pending_.at(key)));
  }
  // Unchanged values are dropped from the pending batch as well, so a later drain does not bring
  // them up.
  pending_order_.clear();
  pending_.clear();
  changed_.clear();
  const common::SteadyTime now = clock_->steady_now();
  if (batch.empty()) {
    auto latest = retained_.find(latest_key_);
    // The lookup fails when the latest key has been evicted, since eviction does not reset
    // latest_key_. Returning early leaves observed_since_batch_ set, so a repeat seen 250 ms after
    // a batch can still be reported once the full interval has passed.
    if (!observed_since_batch_ || latest == retained_.end() ||
        now - last_batch_at_ < kStillThereInterval) {
      return batch;
    }
    batch.push_back(latest->second);
  }
  observed_since_batch_ = false;
  last_batch_at_ = now;
  return batch;
}

std::vector<Delta> Coalescer::snapshot() const {
  std::vector<Delta> all;
  all.reserve(retained_order_.size());
  for (const std::string& key : retained_order_) all.push_back(retained_.at(key));
  return all;
}

std::optional<Retained> Coalescer::lookup(std::string_view address,
                                          const std::vector<common::Json>& key_args) const {
  std::string key = mirror_key(address, key_args);
  auto found = retained_.find(key);
  if (found == retained_.end()) return std::nullopt;
  return Retained{found->second.args, seen_at_.at(key)};
}

const std::vector<common::Json>* Coalescer::retained_args(const std::string& key) const {
  auto found = retained_.find(key);
  return found == retained_.end() ? nullptr : &found->second.args;
}

void Coalescer::evict_tracks_at_or_beyond(std::span<const std::string_view> addresses,
                                          std::uint32_t count) {
  // Holds copies of the keys, as the strings in the order lists are destroyed before the maps are
  // cleaned.
  std::unordered_set<std::string> doomed;
  for (const std::string& key : retained_order_) {
    std::string_view view = key;
    for (std::string_view address : addresses) {
      // The separator must come right after the address, or /live/track/get/volume would also
      // match the keys of /live/track/get/volume_db.
      if (view.size() <= address.size() || !view.starts_with(address) ||
          view[address.size()] != '|')
        continue;
      auto index = track_index_of(view.substr(address.size() + 1));
      if (index && *index >= count) doomed.insert(key);
      break;
    }
  }
  if (doomed.empty()) return;
  auto is_doomed = [&](const std::string& key) { return doomed.contains(key); };
  std::erase_if(retained_order_, is_doomed);
  std::erase_if(pending_order_, is_doomed);
  // changed_ may keep an evicted key without effect: drain_changes walks pending_order_, and a key
  // that returns counts as new.
  for (const std::string& key : doomed) {
    retained_.erase(key);
    seen_at_.erase(key);
    pending_.erase(key);
  }
}

}  // namespace deltas
