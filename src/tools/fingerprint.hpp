#pragma once

// A listing's fingerprint, read before and after the listing so that one that
// changed meanwhile is never answered: the connector's count of the items and
// a hash of them. Session clips, arrangement clips, device chains and racks
// each have a fingerprint address.
//
// The reply is exactly the key arguments (echoed), the count (int32 >= 0) and
// 64 hexadecimal digits.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "osc/querier.hpp"
#include "osc/value.hpp"

namespace tools {

struct Fingerprint {
  std::int32_t count = 0;
  std::string hash;
  bool operator==(const Fingerprint&) const = default;
};

// Nothing when the reply has any other shape or echoes another key.
std::optional<Fingerprint> decode_fingerprint(const osc::Args& reply, const osc::Args& key);

// Asks `address` for the fingerprint of `key`; nothing without a usable reply.
asio::awaitable<std::optional<Fingerprint>> read_fingerprint(osc::query::Querier& query,
                                                             std::string_view address,
                                                             osc::Args key,
                                                             std::chrono::nanoseconds timeout);

}  // namespace tools
