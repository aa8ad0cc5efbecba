#include "common/json_bounded.hpp"

namespace common {

namespace {

std::string too_deep(std::size_t max_depth) {
  return "nested deeper than " + std::to_string(max_depth) + " levels";
}

// Heap estimates for one value as parse_bounded counts them (64-bit
// libstdc++, 16-byte allocator headers).
constexpr std::size_t kSlotBytes = 32;       // a 16-byte value, doubled for a growing array's slack
constexpr std::size_t kContainerBytes = 64;  // the separately allocated vector or map
constexpr std::size_t kMemberBytes = 96;     // a map node: links, key object, value, header
constexpr std::size_t kTextBytes = 48;       // the separately allocated std::string
constexpr std::size_t kShortText = 15;       // longer texts take a block of their own

std::size_t text_heap(std::size_t length) {
  return length > kShortText ? length + 1 + 16 : 0;
}

// Builds the value as nlohmann's own parser does, counting as it goes; a false
// answer stops the parse at once.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json& root, std::size_t max_bytes) : dom_(root, false), max_bytes_(max_bytes) {}

  bool null() { return charge(kSlotBytes) && dom_.null(); }
  bool boolean(bool value) { return charge(kSlotBytes) && dom_.boolean(value); }
  bool number_integer(number_integer_t value) {
    return charge(kSlotBytes) && dom_.number_integer(value);
  }
  bool number_unsigned(number_unsigned_t value) {
    return charge(kSlotBytes) && dom_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    return charge(kSlotBytes) && dom_.number_float(value, text);
  }
  bool string(string_t& value) {
    return charge(kSlotBytes + kTextBytes + text_heap(value.size())) && dom_.string(value);
  }
  bool binary(binary_t& value) { return charge(kSlotBytes + value.size()) && dom_.binary(value); }
  bool start_object(std::size_t size) {
    return charge(kSlotBytes + kContainerBytes) && dom_.start_object(size);
  }
  bool key(string_t& value) {
    return charge(kMemberBytes + text_heap(value.size())) && dom_.key(value);
  }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) {
    return charge(kSlotBytes + kContainerBytes) && dom_.start_array(size);
  }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    syntax_error_ = error.what();
    return dom_.parse_error(position, token, error);
  }

  std::size_t bytes() const { return bytes_; }
  bool too_large() const { return too_large_; }
  const std::string& syntax_error() const { return syntax_error_; }

 private:
  bool charge(std::size_t bytes) {
    bytes_ += bytes;
    if (bytes_ <= max_bytes_) return true;
    too_large_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  bool too_large_ = false;
  std::string syntax_error_;
};

}  // namespace

Result<BoundedParse, ParseRefusal> parse_bounded(std::string_view text,
                                                 std::size_t max_parsed_bytes,
                                                 std::size_t max_depth) {
  if (nested_deeper_than(text, max_depth)) return err(ParseRefusal{false, too_deep(max_depth)});
  BoundedParse parsed;
  BoundedBuilder builder(parsed.value, max_parsed_bytes);
  bool complete = false;
  try {
    complete = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    return err(ParseRefusal{false, e.what()});
  }
  if (builder.too_large()) {
    // What was built so far goes now, not with the caller's refusal.
    parsed.value = nullptr;
    return err(ParseRefusal{true, "the parsed value would hold more than " +
                                      std::to_string(max_parsed_bytes) + " bytes"});
  }
  if (!complete) {
    return err(
        ParseRefusal{false, builder.syntax_error().empty() ? "not JSON" : builder.syntax_error()});
  }
  parsed.parsed_bytes = builder.bytes();
  return parsed;
}

}  // namespace common
