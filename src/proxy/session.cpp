/*
 * Converts a session to and from its stored text, letting a token back in only when header_safe
 * passes it, and masks a token inside other text. The functions share no state.
 */
#include "proxy/session.hpp"

#include "common/json.hpp"

namespace proxy {

std::string session_item(const Session& session) {
  return common::dump_compact(
      common::OrderedJson{{"token", session.token}, {"member_id", session.member_id}});
}

bool header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::optional<Session> parse_session_item(std::string_view text) {
  auto parsed = common::parse_strict(text);
  if (!parsed.ok()) return std::nullopt;
  const common::Json& value = parsed.value();
  const common::Json* token = nullptr;
  const common::Json* member = nullptr;
  if (value.is_object()) {
    auto t = value.find("token");
    auto m = value.find("member_id");
    if (t == value.end() || m == value.end()) return std::nullopt;
    // Both pointers reach into parsed, so it has to stay alive until the two strings are copied
    // into the session below.
    token = &*t;
    member = &*m;
  } else if (value.is_array() && value.size() == 2) {
    token = &value[0];
    member = &value[1];
  } else {
    return std::nullopt;
  }
  if (!token->is_string() || !member->is_string()) return std::nullopt;
  Session session{token->get<std::string>(), member->get<std::string>()};
  // A token that is empty or would break the header line is as good as none.
  if (session.token.empty() || !header_safe(session.token)) return std::nullopt;
  return session;
}

std::string redact_token(std::string text, std::string_view token) {
  if (token.empty()) return text;
  static constexpr std::string_view kRedacted = "[redacted]";
  // The search resumes after the ten characters just written, or a token like "d" would match
  // inside its own replacement without end. "dd" becomes "[redacted]d", and the next search starts
  // at 10.
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + kRedacted.size())) {
    text.replace(at, token.size(), kRedacted);
  }
  return text;
}

}  // namespace proxy
