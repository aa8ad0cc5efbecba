#include "command/command.hpp"

#include <type_traits>

namespace command {

std::string_view runs_on(const Command& command) {
  return std::visit(
      [](const auto& body) -> std::string_view {
        using BodyType = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<BodyType, RuntimeBody>) return "runtime";
        return "main";
      },
      command.body);
}

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::Uuid:
      return "uuid";
    case ArgType::U8:
      return "u8";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::Bool:
      return "bool";
    case ArgType::Any:
      return "any";
    case ArgType::Experience:
      return "experience";
    case ArgType::Channel:
      return "channel";
    case ArgType::Record:
      return "record";
    case ArgType::RecordList:
      return "records";
  }
  return "unknown";
}

common::OrderedJson describe(std::span<const Command> table) {
  common::OrderedJson commands = common::OrderedJson::array();
  for (const Command& command : table) {
    common::OrderedJson args = common::OrderedJson::array();
    for (const ArgSpec& arg : command.args) {
      common::OrderedJson described = common::OrderedJson::object();
      described["name"] = arg.name;
      described["type"] = type_name(arg.type);
      described["optional"] = arg.optional;
      args.push_back(std::move(described));
    }
    common::OrderedJson described = common::OrderedJson::object();
    described["name"] = command.name;
    described["runs"] = runs_on(command);
    described["args"] = std::move(args);
    commands.push_back(std::move(described));
  }
  return commands;
}

Answer not_registered(std::string_view object_name) {
  return Answer::plain_error("Kelvara is not ready: " + std::string(object_name) +
                             " was never set up.");
}

}  // namespace command
