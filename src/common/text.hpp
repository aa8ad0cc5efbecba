#pragma once

// Text helpers shared by the areas that turn numbers and outside bytes into text.

#include <string>
#include <string_view>

namespace common {

// The shortest decimal that reads back to the same double, never with an
// exponent, and without a decimal point for whole values (3, 0.1, -2.5,
// 100000000000000000000). Non-finite values give "NaN", "Infinity" or
// "-Infinity"; callers that must not show them check first.
std::string format_number(double value);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Decodes the scalar at the front of non-empty text and drops its bytes; an
// invalid byte gives U+FFFD and drops only itself, as sanitize_utf8 does.
char32_t take_utf8_scalar(std::string_view& text);

// Whether the scalar has Unicode's White_Space property.
bool is_unicode_space(char32_t scalar);

// The text without Unicode white space at either end (line breaks, no-break
// and ideographic spaces included).
std::string_view trim_unicode_space(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Length in UTF-16 code units, as the page counts: a character outside the
// Basic Multilingual Plane counts 2.
std::size_t utf16_length(std::string_view text);

// The longest prefix of UTF-8 text that is at most `units` UTF-16 code units
// long; a character is never split.
std::string_view utf16_prefix(std::string_view text, std::size_t units);

}  // namespace common
