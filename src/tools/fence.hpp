#pragma once

// Every name that comes out of the Live set reaches the model fenced, so a
// track or clip name is always read as quoted data and cannot break the
// lines or the quoting of a result (prompt injection through names).

#include <string>
#include <string_view>

namespace tools::fence {

inline constexpr std::size_t kMaxFencedChars = 120;

// "«" + the text without « and », with control characters, U+007F..U+009F
// and U+2028/U+2029 as spaces, cut to its first 120 characters + "»".
// Invalid UTF-8 is read as U+FFFD per bad byte. Reads no further than the
// 120th kept character.
std::string fence(std::string_view text);

}  // namespace tools::fence
