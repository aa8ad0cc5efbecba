/*
 * Turns JSON values into text and text into values on top of nlohmann::json, with one template
 * behind each pair of Json and OrderedJson functions. Parsing first measures nesting on the raw
 * characters, then, in the strict variants, runs a pass over the keys, and only then builds the
 * value. Writing uses the same serializer settings whether the text is returned, appended or
 * merely counted, so the three agree.
 */
#include "common/json.hpp"

#include <cmath>
#include <set>
#include <vector>

namespace common {

// The library would keep a NaN or infinity as a float and only write it as null; here the value
// itself is already null, so readers of the value and of its text see the same thing.
Json number_json(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

namespace {

template <class J>
std::string dump_with(const J& value, int indent) {
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

// A SAX pass that only watches object keys, to refuse duplicates before the
// real parse builds the value.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
 public:
  std::string duplicate;
  bool failed = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  // Compares a key only with those of the innermost open object: {"a":{"a":1}} passes, while
  // {"a":1,"a":2} stops at the second "a". Returning false ends the pass.
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) {
      duplicate = key;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  // One set of keys per object still open, innermost last. Arrays add none, since an object inside
  // an array brings its own.
  std::vector<std::set<std::string>> keys_;
};

std::string too_deep(std::size_t max_depth) {
  return "nested deeper than " + std::to_string(max_depth) + " levels";
}

// Only for text whose depth was measured first.
template <class J>
Result<J, std::string> parse_measured(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
}

template <class J>
Result<J, std::string> parse_as(std::string_view text, std::size_t max_depth) {
  // Must come before the parse, as parse_measured has no depth limit of its own.
  if (nested_deeper_than(text, max_depth)) return err(too_deep(max_depth));
  return parse_measured<J>(text);
}

template <class J>
Result<J, std::string> parse_strict_as(std::string_view text, std::size_t max_depth) {
  if (nested_deeper_than(text, max_depth)) return err(too_deep(max_depth));
  DuplicateKeyFinder finder;
  // The return value is not needed: the finder's fields tell a repeated key from a syntax error.
  Json::sax_parse(text.begin(), text.end(), &finder);
  // After a syntax error the text goes on to parse_measured, which fails on it again and supplies
  // the message. A repeat found first wins: {"a":1,"a":2,] is answered as a duplicate key.
  if (!finder.failed && !finder.duplicate.empty()) {
    return err("duplicate key \"" + finder.duplicate + "\"");
  }
  return parse_measured<J>(text);
}

}  // namespace

namespace {

// Output that only counts what the serializer writes.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++length; }
  void write_characters(const char*, std::size_t count) override { length += count; }
  std::size_t length = 0;
};

template <class J>
std::size_t compact_length_of(const J& value) {
  auto output = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<J> writer(output, ' ', J::error_handler_t::replace);
  // These arguments must match what dump_with's compact form passes on, or the count would drift
  // from the real text.
  writer.dump(value, false, false, 0);
  return output->length;
}

}  // namespace

void append_compact(std::string& text, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(text), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

std::size_t compact_length(const Json& value) {
  return compact_length_of(value);
}
std::size_t compact_length(const OrderedJson& value) {
  return compact_length_of(value);
}

std::string dump_compact(const Json& value) {
  return dump_with(value, -1);
}
std::string dump_compact(const OrderedJson& value) {
  return dump_with(value, -1);
}
std::string dump_indented(const Json& value) {
  return dump_with(value, 2);
}
std::string dump_indented(const OrderedJson& value) {
  return dump_with(value, 2);
}

// Counts open brackets of both kinds together and does not check that they pair up; that is left
// to the parser. With a limit of 2, [[1]] passes and the third bracket of [[[1]]] answers true.
bool nested_deeper_than(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string and brackets
        // after it stay uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only with depth above zero, so a stray closing bracket cannot wrap the unsigned
      // count.
      --depth;
    }
  }
  return false;
}

Result<Json, std::string> parse(std::string_view text, std::size_t max_depth) {
  return parse_as<Json>(text, max_depth);
}
Result<OrderedJson, std::string> parse_ordered(std::string_view text, std::size_t max_depth) {
  return parse_as<OrderedJson>(text, max_depth);
}
Result<Json, std::string> parse_strict(std::string_view text, std::size_t max_depth) {
  return parse_strict_as<Json>(text, max_depth);
}
Result<OrderedJson, std::string> parse_strict_ordered(std::string_view text,
                                                      std::size_t max_depth) {
  return parse_strict_as<OrderedJson>(text, max_depth);
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace common
