#pragma once

// Opens an address (a web page or a mailto: link) in the user's browser or
// mail program. Never blocks the caller: the outcome arrives later through
// the completion callback, on some other thread.

#include <functional>
#include <string>

#include "common/result.hpp"

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // `done` is called exactly once: success when the opener program ran and
  // exited with status 0, else a text saying why not.
  virtual void open(std::string address, std::function<void(common::Status<std::string>)> done) = 0;
};

}  // namespace platform
