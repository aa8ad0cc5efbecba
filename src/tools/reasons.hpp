#pragma once

// The partial-result reasons: the one way their parts are listed and joined.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Track or channel indices in decimal joined with ", ".
std::string index_list(const std::vector<std::int32_t>& indices);
// "truncated_to_first_{read}_tracks: the set has {count}" when fewer tracks
// were read than the set has; nothing otherwise.
std::optional<std::string> truncation_reason(std::uint64_t track_count, std::uint64_t tracks_read);
// The parts that are present, in order, joined with "; "; nothing when none is.
std::optional<std::string> join_reasons(std::initializer_list<std::optional<std::string>> parts);
// `reason` with `part` joined at its end.
void append_reason(std::optional<std::string>& reason, std::string_view part);

// The words a reader's own reason is made of.
namespace reason {
inline constexpr const char* kTooLarge = "too_large";
inline constexpr const char* kMalformedReply = "malformed_reply";
inline constexpr const char* kClipChanged = "clip_changed";
inline constexpr const char* kCoherenceUnavailable = "coherence_unavailable";
inline constexpr const char* kWindowTaskFailed = "window_task_failed";
inline constexpr const char* kNotMidiClip = "not_midi_clip";
inline constexpr const char* kEmptySlot = "empty_slot";
}  // namespace reason

}  // namespace tools
