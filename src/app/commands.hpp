#pragma once

// The command table: the 35 commands of the page with their argument names
// and types, where each runs, and its body. Wiring an area's command in is one
// line of the table (and a short body in the area's own command file).

#include <asio/awaitable.hpp>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "app/answer.hpp"
#include "app/arguments.hpp"
#include "app/shared_state.hpp"
#include "common/clock.hpp"
#include "common/runtime.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"

namespace app {

// What a command body may use besides its arguments.
struct CommandEnv {
  SharedState& state;
  platform::Opener& opener;
  common::Runtime& runtime;
  std::shared_ptr<const common::Clock> clock;
  platform::Shell* shell = nullptr;  // set once the shell is up
};

enum class Runs {
  Sync,   // on the main thread, answered before the handler returns (or, for
          // a deferred body, when its outside work ends, without blocking)
  Async,  // as a task on the asynchronous runtime
};

// Answers at once on the main thread.
using SyncBody = Answer (*)(const Args&, CommandEnv&);
// Starts on the main thread and answers later, from whichever thread finishes
// the work; it must not block the main thread.
using DeferredBody = void (*)(const Args&, CommandEnv&, Respond);
// Runs on a worker thread of the runtime.
using AsyncBody = asio::awaitable<Answer> (*)(Args, CommandEnv&);
// The area that serves the command is not in this build yet.
struct NotBuilt {};

using Body = std::variant<SyncBody, DeferredBody, AsyncBody, NotBuilt>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  Body body;
};

// All 35 commands, in the page's grouping.
std::span<const Command> command_table();

// "This build does not include <command> yet."
std::string not_built_text(std::string_view command);

// The handler's own answer when a command needs shared state that start-up
// never registered.
Answer not_registered(std::string_view state_name);

}  // namespace app
