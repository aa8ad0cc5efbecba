/*
 * Gives the shared service and storage failures their fixed code and message, so that every
 * operation answering one of them uses the same words.
 */
#include "proxy/error.hpp"

namespace proxy::errors {

ProxyError sign_in_required() {
  return {"sign_in_required", "Sign in to Kelvara to continue."};
}
ProxyError capture_storage_failed() {
  return {"capture_storage_failed", "Could not save pending sharing events on this laptop."};
}
ProxyError connection_failed() {
  return {"connection_failed", "Could not reach Kelvara. Check your connection and try again."};
}
// Shares its code with connection_failed, so only the message tells a broken-off reply from an
// unreachable service.
ProxyError reply_interrupted() {
  return {"connection_failed", "The reply was interrupted. It has not been retried."};
}
ProxyError response_too_large() {
  return {"response_too_large", "The service reply was too large."};
}
ProxyError invalid_response() {
  return {"invalid_response", "The service returned an unreadable reply."};
}
ProxyError session_unavailable() {
  return {"session_error", "The session is unavailable."};
}

}  // namespace proxy::errors
