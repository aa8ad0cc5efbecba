/*
 * Parses record text into a Json value in which a repeated key stays visible, and offers the
 * checks that record readers apply to it. MarkingBuilder swaps the value of a repeated key for a
 * binary marker, which refuse_repeats later finds and judges against the record's known keys. The
 * read_ functions answer nullopt on success or the reason for refusing, and write their output
 * only on success.
 */
#include "common/record_reader.hpp"

#include <algorithm>

namespace common {

namespace {

// Builds the value from parser events. A key that an object already holds
// gets the marker in place of its values; every value is still parsed, so a
// syntax error anywhere is still refused.
class MarkingBuilder : public nlohmann::json_sax<Json> {
 public:
  std::optional<Json> root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  // JSON text has no binary form, which leaves binary values free to serve as the marker.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // The container stays on the stack until it closes; only then is it put into its parent, under
    // the key the parent still holds.
    open_.push_back({Json::object(), {}});
    return true;
  }
  bool key(string_t& key) override {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open_.push_back({Json::array(), {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    error = failure.what();
    return false;
  }

 private:
  struct Open {
    Json value;
    std::string key;  // the key of the member being read, for objects
  };

  // Pops before calling put, so that the finished container lands in its parent, or becomes the
  // root when nothing else is open.
  bool close() {
    Json finished = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(finished));
  }

  bool put(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return true;
    }
    Open& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
    } else if (parent.value.contains(parent.key)) {
      // For {"a":1,"a":2} the first put stores 1 and the second replaces it with the marker. A
      // third "a" finds the marker present and stores it again, so no later value can bring the
      // key back.
      parent.value[parent.key] = repeated_marker();
    } else {
      parent.value[parent.key] = std::move(value);
    }
    return true;
  }

  static Json repeated_marker() { return Json::binary({}); }

  std::vector<Open> open_;
};

}  // namespace

Result<Json, std::string> parse_record_text(std::string_view text, std::size_t max_depth) {
  if (nested_deeper_than(text, max_depth)) {
    return err("nested deeper than " + std::to_string(max_depth) + " levels");
  }
  MarkingBuilder builder;
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  // A false parse or a missing root is a refusal; the parser's message is used when there is one.
  if (!parsed || !builder.root) {
    return err(builder.error.empty() ? std::string("not JSON") : builder.error);
  }
  return std::move(*builder.root);
}

bool is_repeated_key(const Json& value) {
  return value.is_binary();
}

Refusal read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return "must be a text";
  out = value.get<std::string>();
  return std::nullopt;
}

// The parser stores non-negative integers as unsigned, but a value built in code from a signed
// type is stored as signed, so both are accepted. Floats are refused even when whole, such as 1.0,
// and so is 18446744073709551616, which the parser turns into a float.
Refusal read_u64(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return std::nullopt;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
  }
  return "must be an integer from 0 to 18446744073709551615";
}

Refusal read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return "must be true or false";
  out = value.get<bool>();
  return std::nullopt;
}

Refusal read_texts(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return "must be a list of texts";
  // Collected aside, so a bad element halfway leaves out as it was. An empty array is accepted and
  // empties out.
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return "must be a list of texts";
    texts.push_back(element.get<std::string>());
  }
  out = std::move(texts);
  return std::nullopt;
}

namespace detail {

std::string keyed(std::string_view key, std::string_view refusal) {
  return "\"" + std::string(key) + "\" " + std::string(refusal);
}

// A repeat of a known key is refused in any case, a repeat of an unknown one only when the shape
// sets refuse_any_repeat. Members are visited in ascending key order, so with several offenders
// the lowest key is named, not the first in the text.
Refusal refuse_repeats(const Json& object, const RecordShape& shape,
                       std::span<const std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    if (!is_repeated_key(value)) continue;
    const bool is_known = std::find(known.begin(), known.end(), key) != known.end();
    if (is_known || shape.refuse_any_repeat) return "duplicate key \"" + key + "\"";
  }
  return std::nullopt;
}

std::string wrong_form(const RecordShape& shape) {
  return std::string(shape.name) + ": expected an object or an array";
}

// With 3 keys and 2 elements the text after the name reads "has 3 keys; an array of 2 elements
// does not fit".
std::string wrong_length(const RecordShape& shape, std::size_t keys, std::size_t got) {
  return std::string(shape.name) + " has " + std::to_string(keys) + " keys; an array of " +
         std::to_string(got) + " elements does not fit";
}

}  // namespace detail

}  // namespace common
