/*
 * Settles on one service origin and checks its shape. An environment value, when there is one,
 * takes the place of the built-in origin, and the loopback form passes only as such an override.
 * Trailing slashes are stripped before the checks, and a refused value comes back as an error
 * line; there is no fallback to the built-in origin.
 */
#include "proxy/origin.hpp"

#include <cstdlib>

#include "proxy/proxy.hpp"

#ifndef KELVARA_BUILT_ORIGIN
#error "KELVARA_BUILT_ORIGIN must be set by the build"
#endif

namespace proxy {

std::string_view built_origin() {
  return KELVARA_BUILT_ORIGIN;
}

namespace {

// The five-digit cap keeps the sum at 99999 or less, so it cannot overflow; "65536" passes the
// loop and fails the range check.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// "https://" then a host (and port) without path, query, user or spaces.
bool is_https_origin(std::string_view origin) {
  static constexpr std::string_view kScheme = "https://";
  if (!origin.starts_with(kScheme)) return false;
  const auto authority = origin.substr(kScheme.size());
  if (authority.empty()) return false;
  for (char c : authority) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
        static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) {
      return false;
    }
  }
  return true;
}

bool is_loopback_http(std::string_view origin) {
  // The colon ends the prefix so that a longer host such as 127.0.0.1.example cannot match, and a
  // port must follow.
  static constexpr std::string_view kPrefix = "http://127.0.0.1:";
  return origin.starts_with(kPrefix) && is_port(origin.substr(kPrefix.size()));
}

}  // namespace

common::Result<std::string, std::string> service_origin(std::optional<std::string_view> override) {
  std::string origin(override ? *override : built_origin());
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (is_https_origin(origin) || (override && is_loopback_http(origin))) return origin;
  return common::err("pilot: refusing service origin \"" + printable(origin) +
                     "\": use https://<host> or http://127.0.0.1:<port>");
}

common::Result<std::string, std::string> service_origin_from_environment() {
  const char* value = std::getenv("KELVARA_SERVICE_ORIGIN");
  // A variable set to the empty string counts as unset.
  if (!value || !*value) return service_origin(std::nullopt);
  return service_origin(std::string_view(value));
}

}  // namespace proxy
