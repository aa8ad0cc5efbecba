#pragma once

// One command of the page: its name, its arguments in order, and its body.
// Where the body runs follows from its type:
//   MainBody      answers at once, on the main thread;
//   DeferredBody  starts on the main thread and answers later, from whichever
//                 thread finishes the outside work, without blocking;
//   RuntimeBody   runs as a task on the asynchronous runtime.
// A body gets the typed services that start-up built (`Services`, a type of
// the table's owner that this layer never looks into) and takes from them
// exactly what it uses; command/bind.hpp writes that step. Every body lives in
// its area's own file; the table that lists them all is app::command_table().

#include <asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/answer.hpp"
#include "command/arguments.hpp"
#include "common/json.hpp"

namespace command {

template <class Services>
using MainBody = Answer (*)(const Args&, const Services&);
template <class Services>
using DeferredBody = void (*)(const Args&, const Services&, Respond);
template <class Services>
using RuntimeBody = asio::awaitable<Answer> (*)(Args, const Services&);

template <class Services>
using Body = std::variant<MainBody<Services>, DeferredBody<Services>, RuntimeBody<Services>>;

template <class Services>
struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Body<Services> body;
};

// "main" or "runtime", from the body's type.
template <class Services>
std::string_view runs_on(const Command<Services>& command) {
  return std::holds_alternative<RuntimeBody<Services>>(command.body) ? "runtime" : "main";
}

// One row of the description below.
common::OrderedJson describe_command(std::string_view name, std::span<const ArgSpec> args,
                                     std::string_view runs);

// The table as the page's tests read it: for each command its name, where it
// runs and its arguments ({"name","type","optional"}), in table order.
template <class Services>
common::OrderedJson describe(std::span<const Command<Services>> table) {
  common::OrderedJson commands = common::OrderedJson::array();
  for (const Command<Services>& command : table) {
    commands.push_back(describe_command(command.name, command.args, runs_on(command)));
  }
  return commands;
}

// The wire name of an argument type ("text", "u32", "records", …).
std::string_view type_name(ArgType type);

}  // namespace command
