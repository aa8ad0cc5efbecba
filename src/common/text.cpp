/*
 * Formats doubles as plain decimals and walks UTF-8 one scalar at a time. A single decoder decides
 * what is well formed, and replacing, trimming, UTF-16 counting and cutting all rest on it, so
 * they agree on where a character ends. Invalid input costs one byte per step, so these loops
 * always move forward.
 */
#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace common {

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // also turns -0 into 0
  // Without an exponent the largest double takes 309 digits and 5e-324 takes 326 characters, so
  // the conversion always fits.
  char buffer[400];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0; `code` gets
// its scalar value.
std::size_t valid_sequence_length(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  // C0 and C1 could only begin overlong forms, and leads from F5 up would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 has the right bit pattern but decodes to 0, so the value must be checked against the
  // length. Two-byte forms need no check, since C2 already starts at 0x80.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code = 0;
    const std::size_t length = valid_sequence_length(bytes, code);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Dropping a single byte keeps a good character after a broken lead: E2 41 gives U+FFFD and
      // then A.
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

char32_t take_utf8_scalar(std::string_view& text) {
  char32_t code = 0;
  const std::size_t length = valid_sequence_length(text, code);
  if (length == 0) {
    text.remove_prefix(1);
    return 0xFFFD;
  }
  text.remove_prefix(length);
  return code;
}

bool is_unicode_space(char32_t scalar) {
  switch (scalar) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (scalar >= 0x09 && scalar <= 0x0D) || (scalar >= 0x2000 && scalar <= 0x200A);
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  // These values form an empty range, which stays empty when the text is nothing but white space.
  std::size_t first = text.size();
  std::size_t end = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t start = text.size() - rest.size();
    if (!is_unicode_space(take_utf8_scalar(rest))) {
      first = std::min(first, start);
      // Moves on at each scalar that is not a space, so inner spaces stay: " a b " gives the range
      // 1 to 4.
      end = text.size() - rest.size();
    }
  }
  return first < end ? text.substr(first, end - first) : std::string_view{};
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx; counting the others counts characters.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) units += take_utf8_scalar(text) > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view utf16_prefix(std::string_view text, std::size_t units) {
  std::string_view rest = text;
  std::size_t used = 0;
  while (!rest.empty()) {
    std::string_view next = rest;
    const std::size_t width = take_utf8_scalar(next) > 0xFFFF ? 2 : 1;
    // With 2 units, a letter followed by a scalar above U+FFFF stops here at 1 + 2 > 2 and keeps
    // only the letter.
    if (used + width > units) break;
    used += width;
    rest = next;
  }
  return text.substr(0, text.size() - rest.size());
}

}  // namespace common
