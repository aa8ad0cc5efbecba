/*
 * Turns command metadata into JSON: an argument type becomes its wire word, and a command becomes
 * one object, which the header's describe template collects into the table's array.
 */
#include "command/command.hpp"

namespace command {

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
  // Reached only by a value that matches no case above, so the caller still gets printable text.
  return "unknown";
}

common::OrderedJson describe_command(std::string_view name, std::span<const ArgSpec> args,
                                     std::string_view runs) {
  // Starting from array() makes a command without arguments describe them as an empty list instead
  // of null.
  common::OrderedJson described_args = common::OrderedJson::array();
  for (const ArgSpec& arg : args) {
    common::OrderedJson described = common::OrderedJson::object();
    described["name"] = arg.name;
    described["type"] = type_name(arg.type);
    described["optional"] = arg.optional;
    described_args.push_back(std::move(described));
  }
  common::OrderedJson described = common::OrderedJson::object();
  described["name"] = name;
  described["runs"] = runs;
  described["args"] = std::move(described_args);
  return described;
}

}  // namespace command
