/*
 * Turns JSON into chat messages and back, driven by tables that pair each key with a small reader
 * function. Reading nests: read_messages runs read_message on each element, which reaches
 * read_tool_call and then read_function, and a refusal at any depth travels back up as text. The
 * to_json functions go the other way and write an optional field when it holds a value.
 */
#include "model/messages.hpp"

#include <array>

#include "common/record_reader.hpp"

namespace model {

namespace {

using common::Field;
using common::Json;
using common::read_optional_text;
using common::read_record;
using common::read_text;
using common::RecordShape;
using common::Refusal;

constexpr RecordShape kFunctionShape{"FunctionCall", 2, false};
constexpr std::array<Field<FunctionCall>, 2> kFunctionFields{{
    {"name", true, [](const Json& v, FunctionCall& r) { return read_text(v, r.name); }},
    {"arguments", true, [](const Json& v, FunctionCall& r) { return read_text(v, r.arguments); }},
}};

common::Result<FunctionCall, std::string> read_function(const Json& value) {
  return read_record(value, kFunctionShape, kFunctionFields);
}

constexpr RecordShape kToolCallShape{"ToolCall", 3, false};
constexpr std::array<Field<ToolCall>, 3> kToolCallFields{{
    {"id", true, [](const Json& v, ToolCall& r) { return read_text(v, r.id); }},
    {"type", false, [](const Json& v, ToolCall& r) { return read_text(v, r.type); }},
    {"function", true,
     [](const Json& v, ToolCall& r) -> Refusal {
       // The nested record is read into its own result first, so r.function is assigned only from
       // a complete read and a refusal passes up unchanged.
       auto function = read_function(v);
       if (!function.ok()) return function.error();
       r.function = std::move(function).value();
       return std::nullopt;
     }},
}};

common::Result<ToolCall, std::string> read_tool_call(const Json& value) {
  return read_record(value, kToolCallShape, kToolCallFields);
}

constexpr RecordShape kMessageShape{"ChatMessage", 1, false};
constexpr std::array<Field<ChatMessage>, 4> kMessageFields{{
    {"role", true, [](const Json& v, ChatMessage& r) { return read_text(v, r.role); }},
    {"content", false,
     [](const Json& v, ChatMessage& r) { return read_optional_text(v, r.content); }},
    {"tool_calls", false,
     [](const Json& v, ChatMessage& r) -> Refusal {
       // An accepted empty list still sets the optional, so to_json writes "tool_calls":[] for it,
       // while an absent key stays absent.
       std::vector<ToolCall> calls;
       if (auto refused = common::read_list(v, calls, read_tool_call)) return refused;
       r.tool_calls = std::move(calls);
       return std::nullopt;
     }},
    {"tool_call_id", false,
     [](const Json& v, ChatMessage& r) { return read_optional_text(v, r.tool_call_id); }},
}};

}  // namespace

common::Result<ChatMessage, std::string> read_message(const Json& value) {
  return read_record(value, kMessageShape, kMessageFields);
}

common::Result<std::vector<ChatMessage>, std::string> read_messages(const Json& value) {
  std::vector<ChatMessage> messages;
  if (auto refused = common::read_list(value, messages, read_message)) {
    // The prefix is joined with no separator, so any punctuation after "messages" has to come from
    // the refusal itself.
    return common::err("messages" + *refused);
  }
  return messages;
}

std::optional<std::string> check_messages(const Json& value) {
  auto messages = read_messages(value);
  // The sense flips here: success gives an empty optional, and the parsed messages are thrown
  // away.
  if (messages.ok()) return std::nullopt;
  return "a list of chat messages (" + messages.error() + ")";
}

Json to_json(const ToolCall& call) {
  // The type is written even when the input left it out: a call read without one goes out with
  // "type":"function".
  return Json{{"id", call.id},
              {"type", call.type},
              {"function", {{"name", call.function.name}, {"arguments", call.function.arguments}}}};
}

Json to_json(const ChatMessage& message) {
  Json object = Json::object();
  object["role"] = message.role;
  if (message.content) object["content"] = *message.content;
  if (message.tool_calls) {
    Json calls = Json::array();
    for (const ToolCall& call : *message.tool_calls) calls.push_back(to_json(call));
    object["tool_calls"] = std::move(calls);
  }
  if (message.tool_call_id) object["tool_call_id"] = *message.tool_call_id;
  return object;
}

}  // namespace model
