#pragma once

// How many leading arguments of a message identify the object it is about.
// Replies carry no request id: the connector echoes these key arguments at
// the front of its reply, so they are what a reply is matched by and what a
// mirrored value is keyed by.

#include <cstdint>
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

// Exact, byte-for-byte match on the whole address; anything else is Unknown.
KeyArity key_arity(std::string_view address);

// Number of addresses the table knows, for tests.
std::size_t table_size();

}  // namespace osc::arity
