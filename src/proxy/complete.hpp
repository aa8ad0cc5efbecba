#pragma once

// The completion round's request to the service: what a round hands the
// service client, and the JSON it posts to "/v1/completions".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace proxy {

// The connector wire version of this build, which the service is told with
// every completion.
inline constexpr int kConnectorWireVersion = 16;

// The service client's threads that wait for completions (its default): as
// many completions are on the network at once, at most.
inline constexpr unsigned kCompletionThreads = 6;

struct CompletionRound {
  std::string turn_id;     // lower-case hyphenated UUID
  std::string request_id;  // lower-case hyphenated UUID
  std::uint8_t round = 0;
  std::optional<std::uint64_t> capture_epoch;
  common::Json body;  // the chat request body, sent unchanged
};

// {"app_version","body","capture_epoch","request_id","round","turn_id",
// "dozi_version"}, in that order, as compact JSON text: the body is written
// straight into its place, so the text is the one copy of it made.
std::string completion_request(std::string_view app_version, const CompletionRound& round);

}  // namespace proxy
