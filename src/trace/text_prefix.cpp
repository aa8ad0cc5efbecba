/*
 * Finds the cut by counting bytes that start a character (those not of the form 10xxxxxx) and
 * stopping before the first one past the count, so a character is kept whole or not at all.
 */
#include "trace/text_prefix.hpp"

namespace trace {

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool starts_char = (byte & 0xC0) != 0x80;
    if (starts_char) {
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace trace
