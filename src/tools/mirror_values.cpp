/*
 * Reads single values out of the mirror and checks their JSON types before handing them on. The
 * public readers look up stored arguments under the mirror's lock, either through stored_args or,
 * where several values must belong together, under one lock of their own. Small helpers then pick
 * the count, name or integer out of the arguments. Anything missing or of the wrong type becomes
 * nullopt instead of a default.
 */
#include "tools/mirror_values.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tools {

namespace {

std::optional<std::vector<common::Json>> stored_args(Mirror& mirror, std::string_view address,
                                                     const std::vector<common::Json>& key) {
  // Held until the function returns; the caller gets its own arguments and can inspect them
  // without the lock.
  auto locked = mirror.lock();
  if (!locked.ok()) return std::nullopt;
  auto retained = locked.value()->lookup(address, key);
  if (!retained) return std::nullopt;
  return std::move(retained->args);
}

// An integer stored as a whole number; a float such as 4.0 is not one.
std::optional<std::int64_t> stored_integer(const common::Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Clamped so that a value such as 2^63 stays positive instead of turning negative in the cast.
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

namespace {

std::optional<std::uint64_t> count_of(const std::optional<std::vector<common::Json>>& args) {
  if (!args || args->empty()) return std::nullopt;
  const common::Json& count = args->front();
  if (count.is_number_unsigned()) return count.get<std::uint64_t>();
  // A signed integer is accepted from zero up, so the cast below cannot wrap a negative into a
  // huge count.
  if (count.is_number_integer() && count.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(count.get<std::int64_t>());
  }
  return std::nullopt;
}

// The name in a stored track name's arguments (track, name).
std::optional<common::Json> name_in(const std::vector<common::Json>* args) {
  if (!args || args->size() < 2) return std::nullopt;
  return (*args)[1];
}

std::optional<std::vector<common::Json>> args_of(std::optional<deltas::Retained> retained) {
  if (!retained) return std::nullopt;
  return std::move(retained->args);
}

}  // namespace

std::optional<std::uint64_t> track_count(Mirror& mirror) {
  return count_of(stored_args(mirror, kTrackCountAddress, {}));
}

TrackNames track_names(Mirror& mirror, std::uint64_t first, std::uint64_t end) {
  TrackNames out;
  auto locked = mirror.lock();
  if (!locked.ok()) {
    // Keeps one entry per requested track even when the lock is poisoned. The comparison guards
    // the unsigned subtraction, which would wrap if end were below first.
    out.names.resize(end > first ? end - first : 0);
    return out;
  }
  const deltas::Coalescer& coalescer = *locked.value();
  out.count = count_of(args_of(coalescer.lookup(kTrackCountAddress, {})));
  out.names.reserve(end > first ? end - first : 0);
  // Hundreds of names under the lock the receive loop waits for: each is
  // keyed into one buffer and copied once.
  std::string key;
  for (std::uint64_t track = first; track < end; ++track) {
    // Rewrites the same buffer for each track, so the key must be used before the next turn of the
    // loop.
    deltas::index_key_into(key, kTrackNameAddress, track);
    out.names.push_back(name_in(coalescer.retained_args(key)));
  }
  return out;
}

std::optional<common::Json> track_identity(Mirror& mirror, std::uint64_t track) {
  const auto args = stored_args(mirror, kTrackNameAddress, track_key(track));
  return name_in(args ? &*args : nullptr);
}

// Both parts are read under one lock, so an update cannot land between them and pair a new
// numerator with an old denominator.
std::optional<TimeSignature> time_signature(Mirror& mirror) {
  auto locked = mirror.lock();
  if (!locked.ok()) return std::nullopt;
  const deltas::Coalescer& coalescer = *locked.value();
  const auto first_integer = [&](std::string_view address) -> std::optional<std::int64_t> {
    const auto retained = coalescer.lookup(address, {});
    if (!retained || retained->args.empty()) return std::nullopt;
    return stored_integer(retained->args.front());
  };
  const auto numerator = first_integer(kNumeratorAddress);
  if (!numerator) return std::nullopt;
  const auto denominator = first_integer(kDenominatorAddress);
  if (!denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  return TimeSignature{*numerator, *denominator};
}

std::optional<std::vector<Locator>> locators(Mirror& mirror) {
  const auto args = stored_args(mirror, kCuePointsAddress, {});
  if (!args || args->empty()) return std::nullopt;
  // The first argument is the count and the rest are name and position pairs: {2, "A", 8, "B", 16}
  // leaves four, which makes two locators. An odd rest means a broken pair and refuses the whole
  // list.
  const std::size_t rest = args->size() - 1;
  if (rest % 2 != 0) return std::nullopt;
  std::vector<Locator> list;
  list.reserve(rest / 2);
  for (std::size_t i = 1; i < args->size(); i += 2) {
    const common::Json& name = (*args)[i];
    const common::Json& beats = (*args)[i + 1];
    if (!name.is_string() || !beats.is_number()) return std::nullopt;
    list.push_back(Locator{name.get<std::string>(), beats.get<double>()});
  }
  const auto count = stored_integer(args->front());
  // The announced count must match the pairs found, so a list cut short is refused. {0} passes and
  // gives an empty list, which differs from nothing.
  if (!count || *count < 0 || static_cast<std::uint64_t>(*count) != list.size()) {
    return std::nullopt;
  }
  // Total order, so -0.0 sorts before +0.0 and NaN cannot break the sort.
  const auto key = [](double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // For a negative value the shift gives all ones, halved to a mask of every bit but the sign.
    // Flipping those bits makes larger magnitudes sort lower: -0.0 becomes -1 and +0.0 stays 0.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](const Locator& a, const Locator& b) { return key(a.beats) < key(b.beats); });
  return list;
}

}  // namespace tools
