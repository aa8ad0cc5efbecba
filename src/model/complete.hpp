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
#include "settings/settings.hpp"
#include "trace/trace.hpp"

namespace model {

// A refusal of the round, answered to the page as {"code","message"}.
struct RoundError {
  std::string code;
  std::string message;
};

// What a round hands the service client.
struct RoundRequest {
  std::string turn_id;     // lower-case hyphenated
  std::string request_id;  // lower-case hyphenated
  std::uint8_t round = 0;
  std::optional<std::uint64_t> capture_epoch;
  common::Json body;  // the chat request body
};

// The service client as a completion round uses it; the real one is the
// proxy's, tests give their own.
class CompletionService {
 public:
  virtual ~CompletionService() = default;
  // The signed-in member id; empty when nobody is signed in or the session
  // cannot be read.
  virtual std::string account_id() = 0;
  // The service's reply as it wrote it, or why there is none.
  virtual asio::awaitable<common::Result<common::OrderedJson, RoundError>> complete(
      RoundRequest request) = 0;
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

}  // namespace model
