#pragma once

// One model round of a question (`model_complete`): the request body is
// built here, sent through the service client, recorded as one model step in
// the trace, and the service's reply goes back to the page unchanged.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.hpp"
#include "common/bounded_queue.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "proxy/complete.hpp"
#include "proxy/error.hpp"
#include "settings/settings.hpp"
#include "trace/trace.hpp"

namespace proxy {
class Proxy;
}  // namespace proxy

namespace model {

// The service client as a completion round uses it; the real one is the
// proxy's, tests give their own.
class CompletionService {
 public:
  virtual ~CompletionService() = default;
  // The signed-in member id; empty when nobody is signed in or the session
  // cannot be read. May wait on the secret store, never blocking a thread.
  virtual asio::awaitable<std::string> account_id() = 0;
  // The service's reply as it wrote it, or why there is none.
  virtual asio::awaitable<proxy::ProxyResult<common::OrderedJson>> complete(
      proxy::CompletionRound round) = 0;
};

// Rounds running at once and rounds waiting beyond them. A running round
// waits for the service on one of the client's completion threads, so no
// more run than it has. The page runs one question at a time and its rounds
// one after another, so a round seldom waits at all; 24 waiting leave room
// for a page that overlaps several questions, while each waiting round holds
// only its arguments, one copy of its messages. What all of them hold is
// bounded by the bridge (window/bridge.hpp): a message parses to at most 8
// times its text, and the calls not yet answered hold 128 MiB at most.
inline constexpr std::size_t kCompletionWidth = proxy::kCompletionThreads;
inline constexpr std::size_t kCompletionBacklog = 24;

// The code of a refused round's error; its message is too_many_rounds_message().
inline constexpr std::string_view kTooManyRounds = "too_many_calls";
std::string too_many_rounds_message();

// The bound on rounds in flight: a round beyond it is refused at once, before
// it holds anything or reaches the service, and leaves no model step.
class CompletionQueue : public common::BoundedQueue {
 public:
  CompletionQueue();
};

// What a round needs besides its arguments.
struct RoundEnv {
  CompletionService& service;
  settings::ModelState& model;
  trace::SharedTrace trace;  // may be empty: then nothing is recorded
  std::shared_ptr<const common::Clock> clock;
  // Bounds the rounds in flight; none runs every round at once (tests).
  std::shared_ptr<CompletionQueue> queue = nullptr;
};

inline constexpr std::string_view kIdentifiersRequired =
    "A turn and request identifier are required.";

// Answers the reply unchanged or the refusal. Every call that gets a place in
// the queue and past the role check and the identifier check leaves exactly
// one model step.
asio::awaitable<command::Answer> complete_round(command::Args args, RoundEnv env);

// The `model_complete` command over the service client, the model state, the
// trace and the shared queue of rounds.
asio::awaitable<command::Answer> model_complete_body(command::Args args,
                                                     std::shared_ptr<proxy::Proxy> proxy,
                                                     settings::ModelHandle model,
                                                     trace::SharedTrace trace,
                                                     std::shared_ptr<const common::Clock> clock,
                                                     std::shared_ptr<CompletionQueue> queue);

}  // namespace model
