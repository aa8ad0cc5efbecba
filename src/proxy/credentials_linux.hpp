#pragma once

// The session item in the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge), through libsecret. The item is found by two attributes: the
// application id and the account name.
//
// No call waits on the service for long: a service that is missing, cannot
// unlock or never answers fails the call within `answer`, with the usual
// error, and says once on standard error why.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "proxy/credentials.hpp"
#include "proxy/secret_calls.hpp"

namespace proxy {

struct SecretServiceLimits {
  // How long the service may take to answer. A read never waits longer: it
  // runs under the session cache's lock, on the runtime's workers, and the
  // account view waits for it. So a read never asks to unlock a keyring:
  // nobody could answer that prompt in time; a locked item is an error.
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

  common::Result<std::optional<std::string>, CredentialsError> read(
      const std::string& account) override;
  common::Status<CredentialsError> write(const std::string& account,
                                         const std::string& value) override;
  common::Status<CredentialsError> clear(const std::string& account) override;
  void close() override { calls_.close(); }

  // Why an operation failed, as far as the stderr line tells them apart.
  enum class Trouble { NoAnswer, Unreachable, Locked, Refused };

 private:
  // Says `line` on stderr unless the last line said was of the same trouble;
  // a success (none) makes the next trouble worth saying again.
  void report(std::optional<Trouble> trouble, const std::string& line);

  const std::string application_id_;
  const SecretServiceLimits limits_;
  SecretCalls calls_;
  std::mutex report_mutex_;
  std::optional<Trouble> last_reported_;  // guarded by report_mutex_
};

}  // namespace proxy
