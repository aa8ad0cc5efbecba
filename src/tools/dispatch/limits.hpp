#pragma once

// The constants and fixed texts of the tool calls: bounds of the track
// arguments, the per-query time-out, and the texts that tell the model why
// something is missing and how to read on.

#include <chrono>
#include <cstdint>
#include <string>

namespace tools {

// No query to Live waits longer; every arm hands it to its reader.
inline constexpr std::chrono::nanoseconds kQueryTimeout = std::chrono::seconds(2);
// A call over all tracks reads at most the first 512.
inline constexpr std::uint32_t kTracksPerCall = 512;

inline constexpr std::int64_t kMaxRangeTrack = 2'147'483'646;   // track-range tools
inline constexpr std::int64_t kMaxSingleTrack = 2'147'483'647;  // single-track tools
inline constexpr std::int64_t kMaxDetailTrack = 4'294'967'295;  // get_track_detail

// Reader limits the arms pass on.
inline constexpr std::uint32_t kClipPagesForOneTrack = 64;
inline constexpr std::uint32_t kClipPagesPerTrackInRange = 1;
inline constexpr std::uint32_t kMaxDevicesPerTrack = 256;

namespace reason {
inline constexpr const char* kUnknownTool = "unknown_tool";
inline constexpr const char* kBadArguments = "bad_arguments";
inline constexpr const char* kNotInMirror = "not_in_mirror";
inline constexpr const char* kTrackOutOfRange = "track_out_of_range";
inline constexpr const char* kMirrorUnavailable = "mirror_unavailable";
inline constexpr const char* kNotConnected = "not_connected";
inline constexpr const char* kTopologyChanged = "topology_changed";
inline constexpr const char* kBusy = "busy";

// What a time-out says, per tool.
inline constexpr const char* kNoReplyNotes = "no_reply";
inline constexpr const char* kNoReplyDevice =
    "no_reply: the track or the path may not exist, or Live did not answer";
inline constexpr const char* kNoReplySample =
    "no_reply: the track may not exist, the connector may need updating, or Live did not answer";
}  // namespace reason

// Continuation notes, joined after the reader's reason.
namespace note {
inline constexpr const char* kClipsOutputLimited =
    "model_output_limited: continue each track using next_slot";
inline constexpr const char* kSessionSlotsPartial =
    "session_slots_partial: continue each track from next_slot using track and start_slot";
inline constexpr const char* kChainsOutputLimited =
    "model_output_limited: continue each track using next_device_offset";
inline constexpr const char* kDeviceListPartial =
    "device_list_partial: continue each track using next_device_offset";

inline std::string mixer_tracks_left_out(std::uint32_t first_left_out) {
  return "model_output_limited: tracks from " + std::to_string(first_left_out) +
         " on are left out; read each with the track argument";
}

inline std::string cannot_continue_partial_note_read(const std::string& read_reason) {
  return "cannot_continue_partial_note_read: " + read_reason;
}
}  // namespace note

}  // namespace tools
