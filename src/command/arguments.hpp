#pragma once

// The page's command arguments: each command declares its argument names and
// types in order, and the handler checks them all before the command runs.
// A missing or mistyped argument is the shell's argument error, naming the
// argument and the command; the command's body only ever sees good values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace command {

enum class ArgType {
  Text,
  Uuid,  // text in the hyphenated 8-4-4-4-12 hexadecimal form
  U8,    // a JSON integer 0..255 (3.0 is not an integer here)
  U32,   // a JSON integer 0..4,294,967,295
  U64,   // a JSON integer 0..18,446,744,073,709,551,615
  Bool,
  Any,         // any JSON value, null included
  Experience,  // "new_to_live", "finishes_tracks" or "mixes_for_others"
  Channel,     // "stable" or "pilot"
  Record,      // a record of another area: an object, or an array of its values
  RecordList,  // a JSON array of records of another area, which reads them
};

// A record type's own check, for areas that read their records strictly;
// answers what was expected when the value does not fit.
using RecordCheck = std::optional<std::string> (*)(const common::Json& value);

struct ArgSpec {
  std::string_view name;
  ArgType type;
  bool optional = false;  // missing and null both read as absent
  RecordCheck check = nullptr;
};

// The checked arguments of one invocation.
class Args {
 public:
  Args() = default;
  explicit Args(common::Json object) : object_(std::move(object)) {}

  // Present (and not null) members. Callers ask only for declared names.
  bool has(std::string_view name) const;
  const common::Json& json(std::string_view name) const;
  std::string text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;
  std::uint64_t unsigned_integer(std::string_view name) const;
  bool boolean(std::string_view name) const;
  // Moves a member out, for a body that lets go of a large argument once it
  // has read it; the member reads as null afterwards.
  common::Json take(std::string_view name);

 private:
  common::Json object_ = common::Json::object();
};

// Checks `arguments` against `specs` in order; the first problem is answered
// as the argument error text. The declared members are moved into the
// checked arguments, never copied: they may be most of a message's megabytes.
common::Result<Args, std::string> check_arguments(std::string_view command,
                                                  std::span<const ArgSpec> specs,
                                                  common::Json arguments);

}  // namespace command
