#pragma once

// What a note read's own reason does to the call: some reasons end it, a
// partial read asked past the first page cannot be continued, and a partial
// first page keeps its notes with the reason.

#include <cstdint>
#include <optional>
#include <string>

#include "tools/tool_result.hpp"

namespace tools {

enum class NoteTool { kSessionClip, kArrangementClip };

// The result that ends the call, or nothing when the notes read so far are
// answered (with the reason kept).
std::optional<ToolResult> note_read_ends_call(NoteTool tool,
                                              const std::optional<std::string>& read_reason,
                                              std::uint32_t note_offset);

}  // namespace tools
