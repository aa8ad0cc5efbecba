#pragma once

// The session item in the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge), through libsecret. The item is found by two attributes: the
// application id and the account name.
//
// No call waits on the service for long: a service that is missing, cannot
// unlock or never answers fails the call within `answer`, with the usual
// error, and says once on standard error why.
//
// The service's proxy is kept from one operation to the next and made afresh
// when the Secret Service's bus name changes hands (GNOME Keyring restarted)
// or an operation failed: the old one would go on asking a process that is
// gone, with a session that the new one never opened.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <libsecret/secret.h>

#include "proxy/credentials.hpp"
#include "proxy/secret_calls.hpp"

namespace proxy {

struct SecretServiceLimits {
  // How long the service may take to answer. A read never waits longer: the
  // account view and every check behind it wait for it. So a read never asks
  // to unlock a keyring: nobody could answer that prompt in time; a locked
  // item is an error.
  std::chrono::milliseconds answer = std::chrono::seconds(5);
  // How long saving or removing the item may then take once the service has
  // answered: it may first ask the producer, who has just pressed "Sign in"
  // or "Sign out", to unlock or create a keyring.
  std::chrono::milliseconds prompt = std::chrono::minutes(2);
};

class SecretServiceCredentials final : public Credentials {
 public:
  explicit SecretServiceCredentials(std::string application_id, SecretServiceLimits limits = {})
      : application_id_(std::move(application_id)), limits_(limits) {}
  ~SecretServiceCredentials() override;
  SecretServiceCredentials(const SecretServiceCredentials&) = delete;
  SecretServiceCredentials& operator=(const SecretServiceCredentials&) = delete;

  common::Result<std::optional<std::string>, CredentialsError> read(
      const std::string& account) override;
  common::Status<CredentialsError> write(const std::string& account,
                                         const std::string& value) override;
  common::Status<CredentialsError> clear(const std::string& account) override;
  void close() override { calls_.close(); }

  // Why an operation failed, as far as the stderr line tells them apart.
  enum class Trouble { NoAnswer, Unreachable, Locked, Refused };

  // Problem and its helpers live in the implementation.
  struct Problem {
    std::optional<Trouble> trouble;
    std::string reason;
  };

 private:
  // The service's proxy with an open session, made afresh when there is
  // none; the service must answer within `limit` of `started`. Call with a
  // SecretContext alive.
  common::Result<SecretService*, Problem> service(SecretContext& context,
                                                  std::chrono::steady_clock::time_point started,
                                                  std::chrono::milliseconds limit);
  // An operation failed with this problem: a proxy that may be stale goes.
  void after_failure(const Problem& problem);
  // Called on the private context when the bus name changes hands.
  static void on_name_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void on_name_vanished(GDBusConnection*, const gchar*, gpointer self);

  // Says `line` on stderr unless the last line said was of the same trouble;
  // a success (none) makes the next trouble worth saying again.
  void report(std::optional<Trouble> trouble, const std::string& line);

  const std::string application_id_;
  const SecretServiceLimits limits_;
  SecretCalls calls_;
  // The four below are used only while a SecretContext holds the private
  // context (the name watch's calls run there too): the proxy, the name's
  // owner when it was made, the watch on the name, and whether it changed.
  GObjectPtr<SecretService> service_;
  std::string service_owner_;
  guint name_watch_ = 0;
  bool service_stale_ = false;
  std::mutex report_mutex_;
  std::optional<Trouble> last_reported_;  // guarded by report_mutex_
};

}  // namespace proxy
