// Fuzzes the decoder of the service's replies: the first two bytes are the
// status, then head lines up to a blank line, then the body. Whatever it
// accepts must write back out (however deep the service nested it), and an
// error never shows the session token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "proxy/reply.hpp"
#include "proxy/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  proxy::HttpExchange exchange;
  exchange.outcome = proxy::HttpExchange::Outcome::Complete;
  exchange.status =
      (static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1])) % 1000;
  input.remove_prefix(2);

  proxy::ReplyHead head;
  while (!head.complete && !input.empty()) {
    const auto end = input.find('\n');
    const std::size_t length = end == std::string_view::npos ? input.size() : end + 1;
    head.read_line(input.substr(0, length));
    input.remove_prefix(length);
  }
  exchange.auth_token = head.auth_token;
  exchange.body = std::string(input);

  const std::string token = "secret-session-token";
  auto reply = proxy::decode_reply(exchange, token);
  if (reply.ok()) {
    (void)common::dump_compact(reply->json);
    if (reply->issued_token && !proxy::header_safe(*reply->issued_token)) std::abort();
  } else if (reply.error().message.find(token) != std::string::npos) {
    std::abort();
  }
  return 0;
}
