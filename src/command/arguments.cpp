/*
 * Checks a command's JSON arguments against its declared specs and gives the body typed access to
 * the result. check_arguments walks the specs in order, stops at the first problem and moves each
 * fitting member into a new object, so undeclared members are dropped without an error. The Args
 * getters then answer absent or mistyped members with an empty value instead of failing, which is
 * why the checks have to come first.
 */
#include "command/arguments.hpp"

#include <limits>
#include <utility>

#include "common/uuid.hpp"

namespace command {

namespace {

// Args::json returns a reference, so an absent member needs a null that outlives the call.
const common::Json kNull;

// The unsigned form is tested first because is_number_integer is true for it too, and reading it
// as signed would spoil values above the signed maximum. A negative is refused before the cast,
// which would turn -1 into the largest value.
bool is_unsigned_integer(const common::Json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= max;
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) <= max;
  }
  return false;
}

bool is_one_of(const common::Json& value, std::initializer_list<std::string_view> choices) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  for (std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

// What the argument should have been, or nothing when it fits.
std::optional<std::string> mismatch(const ArgSpec& arg, const common::Json& value) {
  switch (arg.type) {
    case ArgType::Text:
      if (!value.is_string()) return "a text";
      break;
    case ArgType::Uuid:
      // The string test must come first, as get_ref throws on any other type. The UUID is only
      // tested here; the argument keeps the spelling it was sent with.
      if (!value.is_string() || !common::canonical_uuid(value.get_ref<const std::string&>()))
        return "a UUID";
      break;
    case ArgType::U8:
      if (!is_unsigned_integer(value, 255)) return "an integer from 0 to 255";
      break;
    case ArgType::U32:
      if (!is_unsigned_integer(value, std::numeric_limits<std::uint32_t>::max())) {
        return "an integer from 0 to 4294967295";
      }
      break;
    case ArgType::U64:
      if (!is_unsigned_integer(value, std::numeric_limits<std::uint64_t>::max())) {
        return "an integer from 0 to 18446744073709551615";
      }
      break;
    case ArgType::Bool:
      if (!value.is_boolean()) return "a boolean";
      break;
    case ArgType::Any:
      break;
    case ArgType::Experience:
      if (!is_one_of(value, {"new_to_live", "finishes_tracks", "mixes_for_others"})) {
        return "one of \"new_to_live\", \"finishes_tracks\", \"mixes_for_others\"";
      }
      break;
    case ArgType::Channel:
      if (!is_one_of(value, {"stable", "pilot"})) return "one of \"stable\", \"pilot\"";
      break;
    case ArgType::Record:
      // An object, or an array of its values in key order: the record's own
      // check reads either form, as the stores do.
      if (!value.is_object() && !value.is_array()) return "an object or an array";
      break;
    case ArgType::RecordList:
      // Each element's form (an object, or an array of its values) is the
      // reading area's to check.
      if (!value.is_array()) return "a list";
      break;
  }
  // Runs for any type that has a check, but only once the basic type fits, so a check can rely on
  // that form.
  if (arg.check) return arg.check(value);
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

common::Result<Args, std::string> check_arguments(std::string_view command,
                                                  std::span<const ArgSpec> specs,
                                                  common::Json arguments) {
  const std::string prefix = "command " + quoted(command) + ": ";
  if (!arguments.is_null() && !arguments.is_object()) {
    return common::err(prefix + "arguments must be a JSON object");
  }
  common::Json checked = common::Json::object();
  for (const ArgSpec& arg : specs) {
    const auto found = arguments.is_object() ? arguments.find(arg.name) : arguments.end();
    // A null counts as absent only for an optional argument. For a required one it goes on to
    // mismatch, where Any accepts it and Text answers "expected a text".
    const bool absent =
        !arguments.is_object() || found == arguments.end() || (arg.optional && found->is_null());
    if (absent) {
      if (arg.optional) continue;
      return common::err(prefix + "missing argument " + quoted(arg.name));
    }
    if (auto expected = mismatch(arg, *found)) {
      return common::err(prefix + "invalid argument " + quoted(arg.name) + ": expected " +
                         *expected);
    }
    // The move leaves null behind in the source, so a name declared twice would be read as null
    // the second time.
    checked[std::string(arg.name)] = std::move(*found);
  }
  return Args(std::move(checked));
}

bool Args::has(std::string_view name) const {
  const auto found = object_.find(name);
  return found != object_.end() && !found->is_null();
}

// The reference points into this object, so a later take of the same name turns what it shows into
// null.
const common::Json& Args::json(std::string_view name) const {
  const auto found = object_.find(name);
  return found == object_.end() ? kNull : *found;
}

// An absent member and an empty text look the same here; optional_text tells them apart.
std::string Args::text(std::string_view name) const {
  const auto& value = json(name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<std::string> Args::optional_text(std::string_view name) const {
  if (!has(name)) return std::nullopt;
  return text(name);
}

// The cast relies on check_arguments having refused negative numbers for the integer types.
std::uint64_t Args::unsigned_integer(std::string_view name) const {
  const auto& value = json(name);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return 0;
}

bool Args::boolean(std::string_view name) const {
  const auto& value = json(name);
  return value.is_boolean() && value.get<bool>();
}

common::Json Args::take(std::string_view name) {
  const auto found = object_.find(name);
  if (found == object_.end()) return nullptr;
  // The key stays with a null value, so has turns false and a second take gives null.
  return std::exchange(*found, nullptr);
}

}  // namespace command
