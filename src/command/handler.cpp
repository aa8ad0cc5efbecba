#include "command/handler.hpp"

#include <exception>
#include <type_traits>

namespace command {

namespace {

// Runs an asynchronous body and answers whatever happens: a body that fails
// by throwing still answers the page, so no call is left pending.
asio::awaitable<void> run_on_runtime(RuntimeBody body, std::string name, Args args, Env& env,
                                     Respond respond) {
  std::string failure;
  try {
    Answer answer = co_await body(std::move(args), env);
    respond(std::move(answer));
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  common::diag_line("command " + name + " failed: " + failure);
  respond(Answer::plain_error("The command " + name + " failed: " + failure));
}

// A synchronous body runs inside the shell's callback on the main thread; a
// failure must end that one command, not unwind into the toolkit.
template <class F>
Answer answer_guarded(std::string_view name, F&& body) {
  std::string failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  common::diag_line("command " + std::string(name) + " failed: " + failure);
  return Answer::plain_error("The command " + std::string(name) + " failed: " + failure);
}

}  // namespace

Handler::Handler(Env& env, std::span<const Command> table) : env_(env), table_(table) {}

bool Handler::handle(std::string_view command, const common::Json& arguments, Respond respond) {
  const Command* found = nullptr;
  for (const Command& candidate : table_) {
    if (candidate.name == command) {
      found = &candidate;
      break;
    }
  }
  if (!found) return false;

  auto checked = check_arguments(found->name, found->args, arguments);
  if (!checked.ok()) {
    respond(Answer::plain_error(checked.error()));
    return true;
  }
  Args args = std::move(checked).value();

  std::visit(
      [&](const auto& body) {
        using BodyType = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<BodyType, MainBody>) {
          respond(answer_guarded(found->name, [&] { return body(args, env_); }));
        } else if constexpr (std::is_same_v<BodyType, DeferredBody>) {
          body(args, env_, std::move(respond));
        } else {
          common::spawn(env_.runtime().executor(),
                        run_on_runtime(body, std::string(found->name), std::move(args), env_,
                                       std::move(respond)),
                        "command " + std::string(found->name));
        }
      },
      found->body);
  return true;
}

}  // namespace command
