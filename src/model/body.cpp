/*
 * Builds the JSON request body of one model round. The roles of the page's messages are checked
 * before anything is assembled; then the system prompt goes first, the page's messages follow in
 * their order, and the reminder closes the list. Both added messages carry the system role, which
 * the check refuses from the page.
 */
#include "model/body.hpp"

#include "model/prompt.hpp"
#include "tools/catalogue.hpp"

namespace model {

namespace {

// The comparison is exact, so "User" and an empty role are refused as well.
bool is_page_role(const std::string& role) {
  return role == "user" || role == "assistant" || role == "tool";
}

common::Json system_message(std::string_view text) {
  return to_json(ChatMessage{"system", std::string(text), std::nullopt, std::nullopt});
}

}  // namespace

common::Result<common::Json, std::string> build_body(const settings::Settings& settings,
                                                     settings::Experience experience,
                                                     const std::vector<ChatMessage>& messages) {
  for (const ChatMessage& message : messages) {
    if (!is_page_role(message.role)) {
      return common::err("a '" + message.role +
                         "' message may not be supplied by the caller; only user, assistant, and "
                         "tool messages are accepted -- the system prompt is backend-owned");
    }
  }
  common::Json list = common::Json::array();
  // The list ends up two longer than the page's: three messages give five, and none still gives
  // two.
  list.push_back(system_message(system_prompt(experience)));
  for (const ChatMessage& message : messages) list.push_back(to_json(message));
  list.push_back(system_message(reminder()));

  // A Json keeps its keys in byte order, which is the order the body is sent in.
  common::Json body = common::Json::object();
  body["model"] = settings.model;
  body["messages"] = std::move(list);
  body["tools"] = tools::tool_schema();
  body["tool_choice"] = "auto";
  body["max_tokens"] = kMaxTokens;
  return body;
}

}  // namespace model
