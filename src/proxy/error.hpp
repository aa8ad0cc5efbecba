#pragma once

// The error of every service request and account operation. It reaches the
// page unchanged as the command error {"code", "message"}.

#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace proxy {

struct ProxyError {
  std::string code;
  std::string message;

  bool operator==(const ProxyError&) const = default;
  common::OrderedJson to_json() const { return {{"code", code}, {"message", message}}; }
};

template <class T>
using ProxyResult = common::Result<T, ProxyError>;
using ProxyStatus = common::Status<ProxyError>;

inline common::Err<ProxyError> proxy_err(std::string code, std::string message) {
  return common::err(ProxyError{std::move(code), std::move(message)});
}

// The errors that more than one operation answers, with their fixed texts.
namespace errors {
ProxyError sign_in_required();
ProxyError capture_storage_failed();
ProxyError connection_failed();
ProxyError reply_interrupted();
ProxyError response_too_large();
ProxyError invalid_response();
ProxyError session_unavailable();
}  // namespace errors

}  // namespace proxy
