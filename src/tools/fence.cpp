#include "tools/fence.hpp"

#include <cstdint>

namespace tools::fence {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar at the front of text and drops its bytes; an invalid
// byte gives U+FFFD and drops only itself, as common::sanitize_utf8 does.
char32_t take_scalar(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  }
  bool valid = length != 0 && text.size() >= length;
  for (std::size_t i = 1; valid && i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) valid = false;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (valid) {
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    valid = !overlong && !surrogate && code <= 0x10FFFF;
  }
  if (!valid) {
    text.remove_prefix(1);
    return kReplacement;
  }
  text.remove_prefix(length);
  return code;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool breaks_lines(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::string fence(std::string_view text) {
  std::string out = "\u00AB";
  std::size_t kept = 0;
  while (!text.empty() && kept < kMaxFencedChars) {
    const char32_t code = take_scalar(text);
    if (code == 0xAB || code == 0xBB) continue;
    append_utf8(out, breaks_lines(code) ? U' ' : code);
    ++kept;
  }
  out += "\u00BB";
  return out;
}

}  // namespace tools::fence
