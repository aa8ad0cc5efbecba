#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// The UUID in lower-case hyphenated form (8-4-4-4-12), or none when the text
// is not a hyphenated UUID of either case.
std::optional<std::string> canonical_uuid(std::string_view text);

}  // namespace common
