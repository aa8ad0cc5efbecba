/*
 * Runs command bodies so that a thrown exception becomes a diagnostic line and an error answer
 * naming the command. answer_guarded does this on the calling thread and returns the answer;
 * spawn_answered starts run_answered on the runtime, which passes the answer to `respond`.
 */
#include "command/handler.hpp"

#include <exception>

namespace command {

namespace {

// Takes its parameters by value, so the coroutine frame owns them across suspensions, after
// spawn_answered has returned.
asio::awaitable<void> run_answered(std::string name, std::function<asio::awaitable<Answer>()> start,
                                   Respond respond) {
  std::string failure;
  try {
    Answer answer = co_await start();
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

}  // namespace

Answer answer_guarded(std::string_view name, const std::function<Answer()>& body) {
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

void spawn_answered(common::Runtime& runtime, std::string name,
                    std::function<asio::awaitable<Answer>()> start, Respond respond) {
  // Built first, because `name` is moved into run_answered below.
  std::string task_name = "command " + name;
  common::spawn(runtime.executor(),
                run_answered(std::move(name), std::move(start), std::move(respond)),
                std::move(task_name));
}

}  // namespace command
