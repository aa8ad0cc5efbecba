#pragma once

// The session item in the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge), through libsecret. The item is found by two attributes: the
// application id and the account name.

#include <string>

#include "proxy/credentials.hpp"

namespace proxy {

class SecretServiceCredentials final : public Credentials {
 public:
  explicit SecretServiceCredentials(std::string application_id)
      : application_id_(std::move(application_id)) {}

  common::Result<std::optional<std::string>, CredentialsError> read(
      const std::string& account) override;
  common::Status<CredentialsError> write(const std::string& account,
                                         const std::string& value) override;
  common::Status<CredentialsError> clear(const std::string& account) override;

 private:
  std::string application_id_;
};

}  // namespace proxy
