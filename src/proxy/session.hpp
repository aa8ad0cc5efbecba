#pragma once

// The signed-in session: the service's bearer token and the member id it
// belongs to. Kept only in the secret store, as compact JSON
// {"token": ..., "member_id": ...}; never written to a file or to stderr.

#include <optional>
#include <string>
#include <string_view>

namespace proxy {

struct Session {
  std::string token;
  std::string member_id;
  bool operator==(const Session&) const = default;
};

// The item's text for a session: {"token":…,"member_id":…} in that order.
std::string session_item(const Session& session);

// Reads an item back: an object with the text members "token" and
// "member_id" (others ignored) or a two-element array [token, member_id].
// Refused as well: duplicate keys, and a token that is empty or could not be
// sent as a header value (see header_safe).
std::optional<Session> parse_session_item(std::string_view text);

// Visible ASCII (32 to 126) or tab only, the bytes a header value may carry.
bool header_safe(std::string_view value);

// Every occurrence of a non-empty token in the text replaced by "[redacted]";
// an empty token replaces nothing.
std::string redact_token(std::string text, std::string_view token);

}  // namespace proxy
