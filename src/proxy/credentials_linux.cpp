#include "proxy/credentials_linux.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace proxy {

namespace {

// Items carry the application id and the account name as attributes; the
// schema name is fixed so that other programs' items never match.
const SecretSchema* session_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "app.kelvara.Session";
    built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    built.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

CredentialsError failed(const char* message) {
  return {CredentialsError::Kind::Failed, message};
}

}  // namespace

// The synchronous calls are local D-Bus round trips; the session read that
// uses them happens once per run and under the session cache's lock (one at a
// time), so they stay on the calling thread.
common::Result<std::optional<std::string>, CredentialsError> SecretServiceCredentials::read(
    const std::string& account) {
  GError* raw_error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      session_schema(), nullptr, &raw_error, "application", application_id_.c_str(), "account",
      account.c_str(), nullptr));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return common::err(failed(credentials_text::kLocked));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return common::err(
        CredentialsError{CredentialsError::Kind::Unreadable, credentials_text::kUnreadable});
  }
  return std::optional<std::string>(std::string(bytes, length));
}

common::Status<CredentialsError> SecretServiceCredentials::write(const std::string& account,
                                                                 const std::string& value) {
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      session_schema(), SECRET_COLLECTION_DEFAULT, "Kelvara session", value.c_str(), nullptr,
      &raw_error, "application", application_id_.c_str(), "account", account.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error || !stored) return common::err(failed(credentials_text::kWriteFailed));
  return common::ok_unit;
}

common::Status<CredentialsError> SecretServiceCredentials::clear(const std::string& account) {
  GError* raw_error = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(session_schema(), nullptr, &raw_error, "application",
                             application_id_.c_str(), "account", account.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return common::err(failed(credentials_text::kClearFailed));
  return common::ok_unit;
}

}  // namespace proxy
