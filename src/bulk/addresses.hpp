#pragma once

// The addresses the Live link itself reads or receives values on: the polls,
// the two bulk reads, the per-track values made from bulk replies and the
// values Live pushes after a listener subscription.

#include "osc/arity.hpp"

namespace bulk {

// Polled; the replies feed the mirror and the track counts.
inline constexpr auto kNumTracks = osc::arity::mirrored_value("/live/song/get/num_tracks", 0);
inline constexpr auto kNumScenes = osc::arity::mirrored_value("/live/song/get/num_scenes", 0);
inline constexpr auto kSelectedClip = osc::arity::mirrored_value("/live/view/get/selected_clip", 0);
inline constexpr auto kSelectedDevice =
    osc::arity::mirrored_value("/live/view/get/selected_device", 0);
inline constexpr auto kMasterMeter =
    osc::arity::mirrored_value("/live/master/get/output_meter_level", 0);
inline constexpr auto kVersion = osc::arity::mirrored_value("/live/kelvara/get/version", 0);
inline constexpr auto kCuePoints = osc::arity::mirrored_value("/live/kelvara/get/cue_points", 0);
inline constexpr auto kSetIdentity =
    osc::arity::mirrored_value("/live/kelvara/get/set_identity", 0);

// Bulk reads: split per track before they reach the mirror.
inline constexpr auto kTrackData = osc::arity::bulk_read("/live/song/get/track_data");
inline constexpr auto kMixerData = osc::arity::bulk_read("/live/track/get/mixer_data");

// The per-track values a bulk reply becomes, keyed by the track.
inline constexpr auto kTrackName = osc::arity::mirrored_value("/live/track/get/name", 1);
inline constexpr auto kTrackMute = osc::arity::mirrored_value("/live/track/get/mute", 1);
inline constexpr auto kTrackSolo = osc::arity::mirrored_value("/live/track/get/solo", 1);
inline constexpr auto kTrackVolume = osc::arity::mirrored_value("/live/track/get/volume", 1);
inline constexpr auto kTrackPanning = osc::arity::mirrored_value("/live/track/get/panning", 1);
inline constexpr auto kTrackVolumeDb = osc::arity::mirrored_value("/live/track/get/volume_db", 1);

// Pushed by Live after the listener subscriptions, never asked for.
inline constexpr auto kTempo = osc::arity::mirrored_value("/live/song/get/tempo", 0);
inline constexpr auto kIsPlaying = osc::arity::mirrored_value("/live/song/get/is_playing", 0);
inline constexpr auto kRootNote = osc::arity::mirrored_value("/live/song/get/root_note", 0);
inline constexpr auto kScaleName = osc::arity::mirrored_value("/live/song/get/scale_name", 0);
inline constexpr auto kLoop = osc::arity::mirrored_value("/live/song/get/loop", 0);
inline constexpr auto kLoopStart = osc::arity::mirrored_value("/live/song/get/loop_start", 0);
inline constexpr auto kLoopLength = osc::arity::mirrored_value("/live/song/get/loop_length", 0);
inline constexpr auto kNumerator =
    osc::arity::mirrored_value("/live/song/get/signature_numerator", 0);
inline constexpr auto kDenominator =
    osc::arity::mirrored_value("/live/song/get/signature_denominator", 0);
inline constexpr auto kBeat = osc::arity::mirrored_value("/live/song/get/beat", 0);
inline constexpr auto kSelectedTrack =
    osc::arity::mirrored_value("/live/view/get/selected_track", 0);
inline constexpr auto kSelectedScene =
    osc::arity::mirrored_value("/live/view/get/selected_scene", 0);

inline constexpr std::array kAddresses{
    kNumTracks,   kNumScenes,   kSelectedClip,  kSelectedDevice, kMasterMeter, kVersion,
    kCuePoints,   kSetIdentity, kTrackData,     kMixerData,      kTrackName,   kTrackMute,
    kTrackSolo,   kTrackVolume, kTrackPanning,  kTrackVolumeDb,  kTempo,       kIsPlaying,
    kRootNote,    kScaleName,   kLoop,          kLoopStart,      kLoopLength,  kNumerator,
    kDenominator, kBeat,        kSelectedTrack, kSelectedScene,
};

}  // namespace bulk
