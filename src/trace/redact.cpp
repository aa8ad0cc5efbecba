#include "trace/redact.hpp"

#include <string>

#include "common/text.hpp"
#include "trace/text_prefix.hpp"

namespace trace {

namespace {

std::string replace_occurrences(const std::string& input, std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t found = input.find(text); found != std::string::npos;
       found = input.find(text, from)) {
    out.append(input, from, found - from);
    out.append(redacted_marker);
    from = found + text.size();
  }
  out.append(input, from, std::string::npos);
  return out;
}

void redact_in_place(common::Json& value, std::string_view text) {
  if (value.is_string()) {
    value = replace_occurrences(value.get_ref<const std::string&>(), text);
  } else if (value.is_array() || value.is_object()) {
    for (auto& member : value) redact_in_place(member, text);
  }
}

}  // namespace

common::Json redact_value(common::Json value, std::string_view text) {
  if (!text.empty()) redact_in_place(value, text);
  return value;
}

common::Json prepare_value(const common::Json& value, std::string_view text) {
  common::Json redacted = redact_value(value, text);
  const std::string compact = common::dump_compact(redacted);
  if (common::utf8_length(compact) <= prepared_char_limit) return redacted;
  return common::Json{{"truncated", true},
                      {"original_bytes", compact.size()},
                      {"preview", first_chars(compact, preview_chars)}};
}

}  // namespace trace
