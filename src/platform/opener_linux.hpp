#pragma once

#include <string>

#include "platform/opener.hpp"

namespace platform {

// Starts `program` (searched on PATH; "xdg-open" by default) with the address
// as its only argument, inheriting the standard streams but not the caller's
// blocked signals (it starts with the default mask and dispositions), and
// waits for it on a thread of its own.
class ProgramOpener final : public Opener {
 public:
  explicit ProgramOpener(std::string program = "xdg-open");
  void open(std::string address, std::function<void(common::Status<std::string>)> done) override;

 private:
  std::string program_;
};

}  // namespace platform
