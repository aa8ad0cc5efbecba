#pragma once

// The secret store that keeps the signed-in session across restarts. One
// small interface with one implementation per desktop (the Secret Service on
// Linux today); tests put a fake in its place. A store that cannot be used
// fails closed: there is no file or memory fallback.

#include <optional>
#include <string>

#include "common/result.hpp"

namespace proxy {

struct CredentialsError {
  enum class Kind {
    Unreadable,  // the item exists but its bytes are not text: replaceable
    Failed,      // the store is locked, missing or refused the operation
    Unanswered,  // the store did not answer in time: asking again would wait as long
  };
  Kind kind;
  std::string message;  // a sentence for the producer
};

class Credentials {
 public:
  virtual ~Credentials() = default;
  // The item's text, none when there is no item.
  virtual common::Result<std::optional<std::string>, CredentialsError> read(
      const std::string& account) = 0;
  // Creates the item or replaces its value.
  virtual common::Status<CredentialsError> write(const std::string& account,
                                                 const std::string& value) = 0;
  // Removing an item that does not exist succeeds.
  virtual common::Status<CredentialsError> clear(const std::string& account) = 0;
  // The process is quitting: operations in flight end now with their usual
  // error, and later ones answer it at once without asking the store.
  virtual void close() {}
};

// The texts every implementation answers with.
namespace credentials_text {
inline constexpr const char* kUnreadable = "The saved session could not be read.";
inline constexpr const char* kLocked = "Unlock your keychain to sign in to Kelvara.";
inline constexpr const char* kWriteFailed = "The session could not be saved in your keychain.";
inline constexpr const char* kClearFailed =
    "The saved session could not be removed from your keychain.";
}  // namespace credentials_text

}  // namespace proxy
