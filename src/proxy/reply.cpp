/*
 * Turns one finished HTTP exchange into a Reply or a ProxyError. ReplyHead takes the head one line
 * at a time and keeps just the issued token and whether a blank line has come. decode_reply
 * settles the transport outcome first, then the JSON, then the status, so the service's own error
 * is read only from a body that parsed under a status outside 200 to 299.
 */
#include "proxy/reply.hpp"

#include "proxy/session.hpp"

namespace proxy {

namespace {

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The line ending is still on the header line, so CR and LF go from this end too: " abc\r\n"
  // becomes "abc".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the locale plays no part.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The reply's "error" member as an error: each of "code" and "message" falls
// back by itself when it is missing or not text.
ProxyError service_error(const common::OrderedJson& reply) {
  ProxyError error{"service_unavailable", "Kelvara is temporarily unavailable."};
  if (!reply.is_object()) return error;
  auto found = reply.find("error");
  if (found == reply.end() || !found->is_object()) return error;
  // {"error":{"code":"busy"}} gives "busy" with the default message.
  if (auto code = found->find("code"); code != found->end() && code->is_string()) {
    error.code = code->get<std::string>();
  }
  if (auto message = found->find("message"); message != found->end() && message->is_string()) {
    error.message = message->get<std::string>();
  }
  return error;
}

}  // namespace

void ReplyHead::read_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx reply): forget the previous one's headers.
    auth_token.reset();
    return;
  }
  if (line == "\r\n" || line == "\n") {
    complete = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && names_equal(line.substr(0, colon), "set-auth-token")) {
    // A repeated header replaces the earlier value.
    auth_token = std::string(trim_ows(line.substr(colon + 1)));
  }
}

ProxyResult<Reply> decode_reply(const HttpExchange& exchange,
                                const std::optional<std::string>& token) {
  switch (exchange.outcome) {
    case HttpExchange::Outcome::NoReply:
      return common::err(errors::connection_failed());
    case HttpExchange::Outcome::Interrupted:
      return common::err(errors::reply_interrupted());
    case HttpExchange::Outcome::TooLarge:
      return common::err(errors::response_too_large());
    case HttpExchange::Outcome::Complete:
      break;
  }
  // Bounded in depth: the reply is written out recursively when it reaches the page.
  auto parsed = common::parse_ordered(exchange.body, common::kMaxJsonDepth);
  // Comes before the status check: a 502 with an HTML page ends here, not as service_unavailable.
  if (!parsed.ok()) return common::err(errors::invalid_response());
  if (exchange.status >= 200 && exchange.status <= 299) {
    std::optional<std::string> issued;
    // A token unfit for a header line is dropped, yet the reply still succeeds.
    if (exchange.auth_token && header_safe(*exchange.auth_token)) issued = exchange.auth_token;
    return Reply{std::move(parsed).value(), std::move(issued)};
  }
  ProxyError error = service_error(parsed.value());
  // The service's message may echo the token the request carried.
  if (token) error.message = redact_token(std::move(error.message), *token);
  return common::err(std::move(error));
}

}  // namespace proxy
