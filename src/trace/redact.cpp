#include "trace/redact.hpp"

#include <algorithm>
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

std::size_t occurrences(std::string_view input, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t found = input.find(text); found != std::string_view::npos;
       found = input.find(text, found + text.size())) {
    ++count;
  }
  return count;
}

// Occurrences of `text` in the string values (not the keys) of `value`.
std::size_t occurrences_in(const common::Json& value, std::string_view text) {
  if (value.is_string()) return occurrences(value.get_ref<const std::string&>(), text);
  std::size_t count = 0;
  if (value.is_array() || value.is_object()) {
    for (const auto& member : value) count += occurrences_in(member, text);
  }
  return count;
}

std::size_t escaped_length(std::string_view text) {
  return common::compact_length(common::Json(std::string(text))) - 2;
}

// A UTF-8 text cut to at most `bytes` bytes, never inside a character.
std::string_view cut_at_char(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// Copies the start of `value`, redacted, until at least `left` bytes of its
// compact text are sure to read as the whole value's do. `left` counts down
// only by what is certainly written (keys, whole leaves; no punctuation), and
// a string cut short keeps enough that its redacted start alone covers the
// rest: an occurrence of `text` shrinks to the marker, at worst by a factor
// of `stretch`, and one that starts before the cut is kept whole.
common::Json leading_part(const common::Json& value, std::string_view text, std::size_t& left) {
  if (value.is_string()) {
    const std::string& whole = value.get_ref<const std::string&>();
    const std::size_t stretch = std::max<std::size_t>(
        1, (text.size() + redacted_marker.size() - 1) / redacted_marker.size());
    const std::size_t keep = left * stretch + text.size() + 4;
    if (keep >= whole.size()) {
      common::Json copy(text.empty() ? whole : replace_occurrences(whole, text));
      left -= std::min(left, common::compact_length(copy));
      return copy;
    }
    const std::string start(cut_at_char(whole, keep));
    left = 0;
    return common::Json(text.empty() ? start : replace_occurrences(start, text));
  }
  if (value.is_array()) {
    common::Json copy = common::Json::array();
    for (const auto& element : value) {
      if (left == 0) break;
      copy.push_back(leading_part(element, text, left));
    }
    return copy;
  }
  if (value.is_object()) {
    common::Json copy = common::Json::object();
    for (const auto& [key, member] : value.items()) {
      if (left == 0) break;
      left -= std::min(left, escaped_length(key));
      copy[key] = leading_part(member, text, left);
    }
    return copy;
  }
  left -= std::min(left, common::compact_length(value));
  return value;
}

// A value whose measured length passes this many bytes has more than the
// limit's characters in any case (a character takes at most four bytes);
// below it, the characters are counted on a copy.
constexpr std::size_t surely_over_limit_bytes = 4 * prepared_char_limit;

}  // namespace

common::Json redact_value(common::Json value, std::string_view text) {
  if (!text.empty()) redact_in_place(value, text);
  return value;
}

std::size_t redacted_length(const common::Json& value, std::string_view text) {
  const std::size_t length = common::compact_length(value);
  if (text.empty()) return length;
  const std::size_t found = occurrences_in(value, text);
  if (found == 0) return length;
  // Each occurrence's escaped form gives way to the marker's.
  return length - found * escaped_length(text) + found * redacted_marker.size();
}

std::string redacted_preview(const common::Json& value, std::string_view text, std::size_t chars) {
  std::size_t left = 4 * chars;
  return first_chars(common::dump_compact(leading_part(value, text, left)), chars);
}

common::Json prepare_value(const common::Json& value, std::string_view text) {
  const std::size_t length = redacted_length(value, text);
  if (length <= surely_over_limit_bytes) {
    common::Json redacted = redact_value(value, text);
    const std::string compact = common::dump_compact(redacted);
    if (common::utf8_length(compact) <= prepared_char_limit) return redacted;
    return common::Json{{"truncated", true},
                        {"original_bytes", compact.size()},
                        {"preview", first_chars(compact, preview_chars)}};
  }
  return common::Json{{"truncated", true},
                      {"original_bytes", length},
                      {"preview", redacted_preview(value, text, preview_chars)}};
}

}  // namespace trace
