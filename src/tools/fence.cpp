/*
 * Turns arbitrary text into a single-line string between « and ». The input is read one Unicode
 * scalar at a time, so the limit counts characters rather than bytes and a cut cannot split a
 * multi-byte sequence. What remains is encoded again as UTF-8.
 */
#include "tools/fence.hpp"

#include <cstdint>

#include "common/text.hpp"

namespace tools::fence {

namespace {

// Picks the shortest UTF-8 form by range. U+00E9 takes two bytes: 0xC0 | 3 gives C3, 0x80 | 0x29
// gives A9.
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
    const char32_t code = common::take_utf8_scalar(text);
    // Dropped before the counter moves, so removed quotes do not use up the limit.
    if (code == 0xAB || code == 0xBB) continue;
    append_utf8(out, breaks_lines(code) ? U' ' : code);
    ++kept;
  }
  out += "\u00BB";
  return out;
}

}  // namespace tools::fence
