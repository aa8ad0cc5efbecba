#pragma once

// One model round of a question (`model_complete`): the request body is
// built here, sent through the service client, recorded as one model step in
// the trace, and the service's reply goes back to the page unchanged.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "command/command.hpp"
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
  // cannot be read.
  virtual std::string account_id() = 0;
  // The service's reply as it wrote it, or why there is none.
  virtual asio::awaitable<proxy::ProxyResult<common::OrderedJson>> complete(
      proxy::CompletionRound round) = 0;
};

// What a round needs besides its arguments.
struct RoundEnv {
  CompletionService& service;
  settings::ModelState& model;
  trace::SharedTrace trace;  // may be empty: then nothing is recorded
  std::shared_ptr<const common::Clock> clock;
};

inline constexpr std::string_view kIdentifiersRequired =
    "A turn and request identifier are required.";

// Answers the reply unchanged or the refusal. Every call that gets past the
// role check and the identifier check leaves exactly one model step.
asio::awaitable<command::Answer> complete_round(command::Args args, RoundEnv env);

// The `model_complete` command over the service client, the model state and
// the trace.
asio::awaitable<command::Answer> model_complete_body(command::Args args,
                                                     std::shared_ptr<proxy::Proxy> proxy,
                                                     settings::ModelHandle model,
                                                     trace::SharedTrace trace,
                                                     std::shared_ptr<const common::Clock> clock);

}  // namespace model
