/*
 * Decodes the elements of one reply into a full snapshot, a note count, or a word saying that the
 * slot has no MIDI clip. The snapshot decoder passes the three loop elements on and acts on the
 * variant it gets back: an unusable loop discards the whole snapshot, while no loop is a normal
 * result. The count and the word both come from element 2 and need only three elements, so they
 * can be read from replies too short for a snapshot.
 */
#include "tools/clip_notes/snapshot.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clip_notes {

// No tolerance is applied, so the smallest change in a marker or loop end makes two snapshots
// differ.
bool operator==(const SessionSnapshot& a, const SessionSnapshot& b) {
  // Compared as numbers: a NaN never equals (none passes decoding anyway).
  const bool loops_equal = a.loop_region.has_value() == b.loop_region.has_value() &&
                           (!a.loop_region || (a.loop_region->first == b.loop_region->first &&
                                               a.loop_region->second == b.loop_region->second));
  return a.length == b.length && a.start_marker == b.start_marker && a.end_marker == b.end_marker &&
         a.content_hash == b.content_hash && loops_equal;
}

LoopDecoding decode_loop_region(std::span<const osc::Value> elements) {
  if (elements.size() < 3) return UnusableLoop{};
  const auto looping = as_flag(elements[0], kLoopingFlagRule);
  if (!looping) return UnusableLoop{};
  if (!*looping) return NoLoop{};
  const auto start = as_f64(elements[1]);
  const auto end = as_f64(elements[2]);
  // Equal ends are refused too: a loop from 4.0 to 4.0 has no length.
  if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || !(*end > *start)) {
    return UnusableLoop{};
  }
  return LoopPair{*start, *end};
}

std::optional<SessionSnapshot> decode_session_snapshot(const osc::Args& reply) {
  if (reply.size() != 10) return std::nullopt;
  const auto* hash = std::get_if<std::string>(&reply[3]);
  if (!hash || !is_hex_hash(*hash)) return std::nullopt;
  const auto length = as_f64(reply[4]);
  // -0 passes: it is not below 0.
  if (!length || !std::isfinite(*length) || *length < 0.0) return std::nullopt;
  // The size check at the top keeps this in range, since subspan(5, 3) needs at least eight
  // elements.
  const auto loop = decode_loop_region(std::span<const osc::Value>(reply).subspan(5, 3));
  if (std::holds_alternative<UnusableLoop>(loop)) return std::nullopt;
  const auto start_marker = as_f64(reply[8]);
  const auto end_marker = as_f64(reply[9]);
  if (!start_marker || !std::isfinite(*start_marker)) return std::nullopt;
  // Equal markers pass, unlike equal loop ends.
  if (!end_marker || !std::isfinite(*end_marker) || *end_marker < *start_marker) {
    return std::nullopt;
  }
  SessionSnapshot snapshot;
  if (const auto* pair = std::get_if<LoopPair>(&loop)) snapshot.loop_region = *pair;
  snapshot.content_hash = *hash;
  snapshot.length = *length;
  snapshot.start_marker = *start_marker;
  snapshot.end_marker = *end_marker;
  return snapshot;
}

std::uint32_t decode_note_count(const osc::Args& reply) {
  if (reply.size() < 3) return 0;
  const auto count = as_truncated_int(reply[2]);
  // Negatives must go before the cast: -1 would become 4294967295 and then be clamped to 4768
  // instead of 0.
  if (!count || *count < 0) return 0;
  return std::min(static_cast<std::uint32_t>(*count), kMaxPlannedNotes);
}

std::optional<std::string> no_midi_clip_word(const osc::Args& reply) {
  if (reply.size() < 3) return std::nullopt;
  const auto* word = std::get_if<std::string>(&reply[2]);
  if (word && (*word == reason::kEmptySlot || *word == reason::kNotMidiClip)) return *word;
  return std::nullopt;
}

}  // namespace tools::clip_notes
