/*
 * Reads a listing's fingerprint and accepts it only in one exact shape. read_fingerprint sends the
 * key and hands the reply to decode_fingerprint, which treats a failed check and a wrong shape
 * alike as nothing.
 */
#include "tools/fingerprint.hpp"

#include <algorithm>

#include "tools/reply_elements.hpp"

namespace tools {

std::optional<Fingerprint> decode_fingerprint(const osc::Args& reply, const osc::Args& key) {
  const std::size_t at = key.size();
  // The size is compared first, which keeps std::equal inside the reply. With a key of one element
  // the reply must have three: echo, count at 1, hash at 2.
  if (reply.size() != at + 2 || !std::equal(key.begin(), key.end(), reply.begin()))
    return std::nullopt;
  auto count = int32_at(reply, at);
  const std::string* hash = string_at(reply, at + 1);
  if (!count || *count < 0 || !hash || !is_hex_hash(*hash)) return std::nullopt;
  return Fingerprint{*count, *hash};
}

asio::awaitable<std::optional<Fingerprint>> read_fingerprint(osc::query::Querier& query,
                                                             std::string_view address,
                                                             osc::Args key,
                                                             std::chrono::nanoseconds timeout) {
  // The key is passed as a copy because the decode below still compares the echo with it.
  auto reply = co_await query.query(std::string(address), key, timeout);
  if (!reply.ok()) co_return std::nullopt;
  co_return decode_fingerprint(reply.value(), key);
}

}  // namespace tools
