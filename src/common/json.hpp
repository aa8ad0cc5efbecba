#pragma once

// JSON conventions shared by every area:
// - `Json` keeps object members in ascending byte order of their keys (values
//   built by the native side: tool values, trace values, the catalogue);
// - `OrderedJson` keeps declared order (records written straight to text:
//   command answers, files);
// - numbers that are not finite become null;
// - text that is not valid UTF-8 is replaced, never allowed to fail a write.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A finite double as a JSON number, anything else as null.
Json number_json(double value);

// Compact text (no spaces); invalid UTF-8 in strings is replaced with U+FFFD.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// The length of dump_compact's text, counted as it would be written,
// without building the text.
std::size_t compact_length(const Json& value);
std::size_t compact_length(const OrderedJson& value);
// Appends dump_compact's text to `text`, without a text of its own between:
// for a large value written into a larger text.
void append_compact(std::string& text, const Json& value);
// Indented by two spaces, for files that people may read.
std::string dump_indented(const Json& value);
std::string dump_indented(const OrderedJson& value);

// The deepest nesting of arrays and objects that JSON from outside (service
// replies, files) may have. Values are written out recursively, so deeper
// text is refused before it is parsed; Kelvara itself never writes deeper
// than a page message may be (128 levels) and a few wrappers around it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// True when the JSON text opens more than `limit` arrays and objects inside
// one another; a single pass over the characters, strings skipped.
bool nested_deeper_than(std::string_view json_text, std::size_t limit);

// Parses JSON text; a syntax error answers its message, text nested deeper
// than `max_depth` answers "nested deeper than <max_depth> levels".
Result<Json, std::string> parse(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
Result<OrderedJson, std::string> parse_ordered(std::string_view text,
                                               std::size_t max_depth = kMaxJsonDepth);

// Like parse, but an object that names one key twice is refused
// ("duplicate key \"k\"") instead of keeping the last value.
Result<Json, std::string> parse_strict(std::string_view text,
                                       std::size_t max_depth = kMaxJsonDepth);
Result<OrderedJson, std::string> parse_strict_ordered(std::string_view text,
                                                      std::size_t max_depth = kMaxJsonDepth);

// The member's text; none when the value is not an object or the member is
// missing or not text.
std::optional<std::string> text_member(const Json& object, std::string_view key);

}  // namespace common
