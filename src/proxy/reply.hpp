#pragma once

// The service's reply as the client reads it: the head's lines as they
// arrive, then status, token header and body decoded into the reply or the
// client's error. Free of the network, so it can be driven with any bytes.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "proxy/error.hpp"
#include "proxy/http.hpp"

namespace proxy {

struct Reply {
  common::OrderedJson json;                 // as the service wrote it, member order kept
  std::optional<std::string> issued_token;  // "set-auth-token", when header-safe
};

// One transfer's head, read line by line (status lines of interim replies
// included); owned by the transfer that feeds it.
struct ReplyHead {
  // The last "set-auth-token" of the final head, optional white space removed.
  std::optional<std::string> auth_token;
  bool complete = false;  // the blank line that ends a head arrived
  void read_line(std::string_view line);
};

// The reply, or the client's error for it: the outcome's own error when the
// exchange did not complete, "invalid_response" for a body that is not JSON
// (or nests deeper than common::kMaxJsonDepth), the service's "error" member
// for a status outside 200-299, with `token` redacted from its message.
ProxyResult<Reply> decode_reply(const HttpExchange& exchange,
                                const std::optional<std::string>& token);

}  // namespace proxy
