#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trace {

// The first `count` Unicode scalar values of valid UTF-8 text (all of it when
// shorter). Cutting by bytes could split a character and leave invalid text.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace trace
