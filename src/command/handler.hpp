#pragma once

// The one function the shell calls for every command of the page: it matches
// the name (exactly, case-sensitive), checks the arguments, and either answers
// on the calling (main) thread or starts the command on the runtime.

#include <span>
#include <string_view>

#include "command/command.hpp"
#include "common/json.hpp"

namespace command {

class Handler {
 public:
  Handler(Env& env, std::span<const Command> table);

  // False when no command has this name: nothing ran and `respond` was not
  // called; the shell answers with its own error. Otherwise `respond` is
  // called exactly once, now or later, from any thread.
  bool handle(std::string_view command, const common::Json& arguments, Respond respond);

 private:
  Env& env_;
  std::span<const Command> table_;
};

}  // namespace command
