#pragma once

// What a call that was waiting when the program began to quit is told: its
// wait ended without the place or lock it waited for.

#include <stdexcept>
#include <string_view>

namespace common {

inline constexpr std::string_view kQuittingMessage = "Kelvara is quitting";

// Thrown by a wait that cannot answer with an error value (a lock).
class QuittingError : public std::runtime_error {
 public:
  QuittingError() : std::runtime_error(std::string(kQuittingMessage)) {}
};

}  // namespace common
