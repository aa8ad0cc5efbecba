#pragma once

// The one function the shell calls for every command of the page: it matches
// the name (exactly, case-sensitive), checks the arguments, and either answers
// on the calling (main) thread or starts the command on the runtime.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "command/command.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"

namespace command {

// A synchronous body's answer; a body that throws answers the failure, so it
// ends that one command and never unwinds into the toolkit.
Answer answer_guarded(std::string_view name, const std::function<Answer()>& body);

// Runs an asynchronous body on the runtime and answers whatever happens: a
// body that fails by throwing still answers the page, so no call is left
// pending.
void spawn_answered(common::Runtime& runtime, std::string name,
                    std::function<asio::awaitable<Answer>()> start, Respond respond);

template <class Services>
class Handler {
 public:
  // Both outlive the handler and every command it started.
  Handler(common::Runtime& runtime, const Services& services,
          std::span<const Command<Services>> table)
      : runtime_(runtime), services_(services), table_(table) {}

  // False when no command has this name: nothing ran and `respond` was not
  // called; the shell answers with its own error. Otherwise `respond` is
  // called exactly once, now or later, from any thread. The arguments are
  // taken over: the command holds the only copy of them while it runs or waits.
  bool handle(std::string_view command, common::Json arguments, Respond respond) {
    const Command<Services>* found = nullptr;
    for (const Command<Services>& candidate : table_) {
      if (candidate.name == command) {
        found = &candidate;
        break;
      }
    }
    if (!found) return false;

    auto checked = check_arguments(found->name, found->args, std::move(arguments));
    if (!checked.ok()) {
      respond(Answer::plain_error(checked.error()));
      return true;
    }
    Args args = std::move(checked).value();

    std::visit(
        [&](const auto& body) {
          using BodyType = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<BodyType, MainBody<Services>>) {
            respond(answer_guarded(found->name, [&] { return body(args, services_); }));
          } else if constexpr (std::is_same_v<BodyType, DeferredBody<Services>>) {
            body(args, services_, std::move(respond));
          } else {
            spawn_answered(
                runtime_, std::string(found->name),
                [body, &services = services_, args = std::move(args)]() mutable {
                  return body(std::move(args), services);
                },
                std::move(respond));
          }
        },
        found->body);
    return true;
  }

 private:
  common::Runtime& runtime_;
  const Services& services_;
  std::span<const Command<Services>> table_;
};

}  // namespace command
