#pragma once

// One command's answer as it crosses the bridge: a value (JSON, null for
// none), a plain error text, or a service error {"code","message"}.

#include <functional>
#include <string>

#include "common/json.hpp"

namespace command {

class Answer {
 public:
  enum class Kind { Value, PlainError, ServiceError };

  static Answer value(const common::Json& value);
  static Answer value(const common::OrderedJson& value);
  // A value already written as JSON text by the JSON writer.
  static Answer value_text(std::string json_text);
  static Answer null();
  static Answer plain_error(std::string text);
  static Answer service_error(std::string code, std::string message);

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ != Kind::Value; }
  // The JSON text the page receives: the value, or the rejection value (a
  // JSON string for a plain error, the {"code","message"} object otherwise).
  const std::string& json() const { return json_; }

 private:
  Answer(Kind kind, std::string json) : kind_(kind), json_(std::move(json)) {}
  Kind kind_;
  std::string json_;
};

// Answers one invocation, exactly once, from any thread.
using Respond = std::function<void(Answer)>;

}  // namespace command
