#pragma once

// One command of the page: its name, its arguments in order, and its body.
// Where the body runs follows from its type:
//   MainBody      answers at once, on the main thread;
//   DeferredBody  starts on the main thread and answers later, from whichever
//                 thread finishes the outside work, without blocking;
//   RuntimeBody   runs as a task on the asynchronous runtime.
// Every body lives in its area's own file; the table that lists them all is
// app::command_table().

#include <asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/answer.hpp"
#include "command/arguments.hpp"
#include "command/env.hpp"
#include "common/json.hpp"

namespace command {

using MainBody = Answer (*)(const Args&, Env&);
using DeferredBody = void (*)(const Args&, Env&, Respond);
using RuntimeBody = asio::awaitable<Answer> (*)(Args, Env&);

using Body = std::variant<MainBody, DeferredBody, RuntimeBody>;

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Body body;
};

// "main" or "runtime", from the body's type.
std::string_view runs_on(const Command& command);

// The table as the page's tests read it: for each command its name, where it
// runs and its arguments ({"name","type","optional"}), in table order.
common::OrderedJson describe(std::span<const Command> table);

// The wire name of an argument type ("text", "u32", "records", …).
std::string_view type_name(ArgType type);

// A body's answer when the shared object it needs was never registered.
Answer not_registered(std::string_view object_name);

}  // namespace command
