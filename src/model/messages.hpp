#pragma once

// The chat messages the page sends for a model round, read strictly (an
// object or an array of its fields; a missing required field, a wrong type or
// a repeated known key refuses the whole list) and written back unchanged
// with their keys in byte order.

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace model {

struct FunctionCall {
  std::string name;
  std::string arguments;  // JSON text, kept as text and never parsed here
};

struct ToolCall {
  std::string id;
  std::string type = "function";  // absent reads as "function"
  FunctionCall function;
};

struct ChatMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
};

common::Result<ChatMessage, std::string> read_message(const common::Json& value);
common::Result<std::vector<ChatMessage>, std::string> read_messages(const common::Json& value);

// For the command's argument check: what was expected, or nothing when the
// list reads.
std::optional<std::string> check_messages(const common::Json& value);

// Present values only, an empty text or list included; keys in byte order.
common::Json to_json(const ChatMessage& message);
common::Json to_json(const ToolCall& call);

}  // namespace model
