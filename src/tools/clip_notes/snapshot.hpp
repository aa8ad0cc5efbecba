#pragma once

// The clip as one reply of the count-and-snapshot address shows it: read before
// and after the notes so that a clip edited meanwhile is noticed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "osc/value.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clip_notes {

// The looping flag: a boolean, or an int where any value but 0 means true.
inline constexpr FlagRule kLoopingFlagRule = FlagRule::BoolOrNonZeroInt;

// A loop in the clip's own beats: (loop start, loop end).
using LoopPair = std::pair<double, double>;

struct SessionSnapshot {
  std::optional<LoopPair> loop_region;
  std::string content_hash;  // 64 hexadecimal digits
  double length = 0.0;
  double start_marker = 0.0;
  double end_marker = 0.0;
};

bool operator==(const SessionSnapshot& a, const SessionSnapshot& b);

// The largest note count a clip's notes are planned for (16 windows of 298).
inline constexpr std::uint32_t kMaxPlannedNotes = 4768;

struct NoLoop {};
struct UnusableLoop {};
using LoopDecoding = std::variant<NoLoop, LoopPair, UnusableLoop>;

// Elements 5 to 7 of the reply: looping flag, loop start, loop end. The loop
// ends are read only when looping; then both must be finite, start < end.
LoopDecoding decode_loop_region(std::span<const osc::Value> elements);

// A usable snapshot needs exactly ten elements that all follow the rules.
std::optional<SessionSnapshot> decode_session_snapshot(const osc::Args& reply);

// Element 2 of any reply of at least three elements: an int, or a float taken
// toward zero, clamped to 0..4768; any other type, or a shorter reply, is 0.
std::uint32_t decode_note_count(const osc::Args& reply);

// "empty_slot" or "not_midi_clip" when the reply says the slot holds no MIDI
// clip, else nothing.
std::optional<std::string> no_midi_clip_word(const osc::Args& reply);

}  // namespace tools::clip_notes
