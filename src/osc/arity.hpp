#pragma once

// How many leading arguments of a message identify the object it is about,
// and where its replies go.
//
// "Dozi" is the connector's name outside the code: the Live Remote Script
// that answers these messages on 127.0.0.1:11000. The name stays in what
// other programs and files read ("dozi_version", the connector's wire
// version, in the service's requests and in problem reports; "Dozi" in the
// page's texts); inside the code it is the connector.
//
// Replies carry no request id: the connector echoes these key arguments at
// the front of its reply, so they are what a reply is matched by and what a
// mirrored value is keyed by. Each area that sends reads declares its own
// addresses next to its code (an `addresses.hpp` in its folder); the program
// merges those declarations into one `Table` at build time and hands it to
// the request table and the mirror.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace osc::arity {

struct KeyArity {
  enum class Kind : std::uint8_t {
    AddrOnly,  // the address alone is the key
    Prefix,    // the address and the first `count` arguments (1 to 4)
    Bulk,      // the address alone, and only one request in flight at a time
    Unknown,   // not an address Kelvara reads or receives
  };
  Kind kind = Kind::Unknown;
  std::uint8_t count = 0;

  static constexpr KeyArity addr_only() { return {Kind::AddrOnly, 0}; }
  static constexpr KeyArity prefix(std::uint8_t n) { return {Kind::Prefix, n}; }
  static constexpr KeyArity bulk() { return {Kind::Bulk, 0}; }
  static constexpr KeyArity unknown() { return {Kind::Unknown, 0}; }

  // Leading key arguments: n for Prefix(n), 0 for everything else.
  constexpr std::size_t key_args() const { return kind == Kind::Prefix ? count : 0; }
  constexpr bool operator==(const KeyArity&) const = default;
};

enum class Replies : std::uint8_t {
  Mirrored,   // the values enter the mirror (and reach the page)
  QueryOnly,  // the reply only answers the read that asked for it
};

// One address as the area that sends it (or receives values on it) declares it.
struct Declaration {
  std::string_view address;
  KeyArity arity;
  Replies replies = Replies::QueryOnly;
  constexpr bool operator==(const Declaration&) const = default;
};

// A read whose reply only answers it, keyed by its first `keys` arguments
// (none: the address alone).
constexpr Declaration query_read(std::string_view address, std::uint8_t keys) {
  return {address, keys == 0 ? KeyArity::addr_only() : KeyArity::prefix(keys), Replies::QueryOnly};
}
// A chunked bulk read: keyed by the address alone, one in flight at a time;
// its reply is split per track before anything enters the mirror.
constexpr Declaration bulk_read(std::string_view address) {
  return {address, KeyArity::bulk(), Replies::QueryOnly};
}
// An address whose values enter the mirror, keyed like a query read.
constexpr Declaration mirrored_value(std::string_view address, std::uint8_t keys) {
  return {address, keys == 0 ? KeyArity::addr_only() : KeyArity::prefix(keys), Replies::Mirrored};
}

// The merged declarations: sorted by address, one entry per address. A view:
// the declarations it is made from must outlive it (they are constants).
class Table {
 public:
  constexpr Table() = default;
  constexpr explicit Table(std::span<const Declaration> sorted) : entries_(sorted) {}

  // Exact, byte-for-byte match on the whole address; anything else is Unknown.
  KeyArity key_arity(std::string_view address) const;
  // True only for a declared address whose replies stay out of the mirror.
  bool query_only(std::string_view address) const;
  std::span<const Declaration> declarations() const { return entries_; }

 private:
  const Declaration* find(std::string_view address) const;

  std::span<const Declaration> entries_;
};

// Building a table at compile time from the folders' lists:
//   Merged<a::kAddresses, b::kAddresses>::table()
// The pieces below are what it is made of.
template <std::size_t... N>
constexpr auto concat(const std::array<Declaration, N>&... lists) {
  std::array<Declaration, (N + ... + 0)> all{};
  std::size_t at = 0;
  ((std::copy(lists.begin(), lists.end(), all.begin() + at), at += lists.size()), ...);
  return all;
}

// Declarations sorted by address (ties keep no particular order).
template <std::size_t N>
constexpr std::array<Declaration, N> sorted(std::array<Declaration, N> all) {
  std::sort(all.begin(), all.end(),
            [](const Declaration& a, const Declaration& b) { return a.address < b.address; });
  return all;
}

// Two folders may declare one address, but only the same way; every arity is
// one the wire can carry.
template <std::size_t N>
constexpr bool agree(const std::array<Declaration, N>& all) {
  auto by_address = sorted(all);
  for (std::size_t i = 0; i < N; ++i) {
    const KeyArity arity = by_address[i].arity;
    if (arity.kind == KeyArity::Kind::Unknown) return false;
    if (arity.kind == KeyArity::Kind::Prefix && (arity.count < 1 || arity.count > 4)) return false;
    if (!by_address[i].address.starts_with('/')) return false;
    if (i > 0 && by_address[i].address == by_address[i - 1].address &&
        by_address[i] != by_address[i - 1])
      return false;
  }
  return true;
}

template <std::size_t N>
constexpr std::size_t distinct_count(const std::array<Declaration, N>& all) {
  auto by_address = sorted(all);
  std::size_t count = 0;
  for (std::size_t i = 0; i < N; ++i)
    if (i == 0 || by_address[i].address != by_address[i - 1].address) ++count;
  return count;
}

template <std::size_t Distinct, std::size_t N>
constexpr std::array<Declaration, Distinct> merge(const std::array<Declaration, N>& all) {
  auto by_address = sorted(all);
  std::array<Declaration, Distinct> merged{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i)
    if (i == 0 || by_address[i].address != by_address[i - 1].address) merged[at++] = by_address[i];
  return merged;
}

template <const auto&... Lists>
struct Merged {
  static constexpr auto all = concat(Lists...);
  static_assert(agree(all),
                "an address is declared twice with different keys or replies, or with no key");
  static constexpr auto entries = merge<distinct_count(all)>(all);
  static Table table() { return Table(entries); }
};

}  // namespace osc::arity
