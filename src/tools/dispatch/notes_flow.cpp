/*
 * Sorts a note read's reason in a fixed order: reasons that end the call for the given tool are
 * passed on unchanged, and the page offset decides about the others.
 */
#include "tools/dispatch/notes_flow.hpp"

#include "tools/dispatch/limits.hpp"
#include "tools/reasons.hpp"

namespace tools {

std::optional<ToolResult> note_read_ends_call(NoteTool tool,
                                              const std::optional<std::string>& read_reason,
                                              std::uint32_t note_offset) {
  if (!read_reason) return std::nullopt;
  const std::string& text = *read_reason;
  const bool ends = tool == NoteTool::kSessionClip
                        ? (text == reason::kNotMidiClip || text == reason::kEmptySlot ||
                           text == reason::kClipChanged)
                        : text == reason::kClipChanged;
  if (ends) return ToolResult::missing(text);
  // At note_offset 0 the same reason falls through to nullopt, and the caller answers with the
  // notes it has.
  if (note_offset > 0) return ToolResult::missing(note::cannot_continue_partial_note_read(text));
  return std::nullopt;
}

}  // namespace tools
