/*
 * Turns a command's outcome into a kind plus finished JSON text, so that reading an Answer needs
 * no further serialising.
 */
#include "command/answer.hpp"

namespace command {

Answer Answer::value(const common::Json& value) {
  return Answer(Kind::Value, common::dump_compact(value));
}

Answer Answer::value(const common::OrderedJson& value) {
  return Answer(Kind::Value, common::dump_compact(value));
}

// The text is taken unparsed, so it must already be one complete JSON value.
Answer Answer::value_text(std::string json_text) {
  return Answer(Kind::Value, std::move(json_text));
}

Answer Answer::null() {
  return Answer(Kind::Value, "null");
}

Answer Answer::plain_error(std::string text) {
  return Answer(Kind::PlainError, common::dump_compact(common::Json(std::move(text))));
}

Answer Answer::service_error(std::string code, std::string message) {
  // The ordered type keeps code ahead of message in the text.
  common::OrderedJson error = common::OrderedJson::object();
  error["code"] = std::move(code);
  error["message"] = std::move(message);
  return Answer(Kind::ServiceError, common::dump_compact(error));
}

}  // namespace command
