#pragma once

// The addresses the Live link itself reads or receives values on: the polls,
// the two bulk reads, the per-track values made from bulk replies and the
// values Live pushes after a listener subscription.

#include <array>

#include "osc/arity.hpp"

namespace bulk {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

// Polled; the replies feed the mirror and the track counts.
inline constexpr Declaration kNumTracks{"/live/song/get/num_tracks", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kNumScenes{"/live/song/get/num_scenes", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kSelectedClip{"/live/view/get/selected_clip", KeyArity::addr_only(),
                                           Replies::Mirrored};
inline constexpr Declaration kSelectedDevice{"/live/view/get/selected_device",
                                             KeyArity::addr_only(), Replies::Mirrored};
inline constexpr Declaration kMasterMeter{"/live/master/get/output_meter_level",
                                          KeyArity::addr_only(), Replies::Mirrored};
inline constexpr Declaration kVersion{"/live/kelvara/get/version", KeyArity::addr_only(),
                                      Replies::Mirrored};
inline constexpr Declaration kCuePoints{"/live/kelvara/get/cue_points", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kSetIdentity{"/live/kelvara/get/set_identity", KeyArity::addr_only(),
                                          Replies::Mirrored};

// Bulk reads: split per track before they reach the mirror.
inline constexpr Declaration kTrackData{"/live/song/get/track_data", KeyArity::bulk(),
                                        Replies::QueryOnly};
inline constexpr Declaration kMixerData{"/live/track/get/mixer_data", KeyArity::bulk(),
                                        Replies::QueryOnly};

// The per-track values a bulk reply becomes, keyed by the track.
inline constexpr Declaration kTrackName{"/live/track/get/name", KeyArity::prefix(1),
                                        Replies::Mirrored};
inline constexpr Declaration kTrackMute{"/live/track/get/mute", KeyArity::prefix(1),
                                        Replies::Mirrored};
inline constexpr Declaration kTrackSolo{"/live/track/get/solo", KeyArity::prefix(1),
                                        Replies::Mirrored};
inline constexpr Declaration kTrackVolume{"/live/track/get/volume", KeyArity::prefix(1),
                                          Replies::Mirrored};
inline constexpr Declaration kTrackPanning{"/live/track/get/panning", KeyArity::prefix(1),
                                           Replies::Mirrored};
inline constexpr Declaration kTrackVolumeDb{"/live/track/get/volume_db", KeyArity::prefix(1),
                                            Replies::Mirrored};

// Pushed by Live after the listener subscriptions, never asked for.
inline constexpr Declaration kTempo{"/live/song/get/tempo", KeyArity::addr_only(),
                                    Replies::Mirrored};
inline constexpr Declaration kIsPlaying{"/live/song/get/is_playing", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kRootNote{"/live/song/get/root_note", KeyArity::addr_only(),
                                       Replies::Mirrored};
inline constexpr Declaration kScaleName{"/live/song/get/scale_name", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kLoop{"/live/song/get/loop", KeyArity::addr_only(), Replies::Mirrored};
inline constexpr Declaration kLoopStart{"/live/song/get/loop_start", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kLoopLength{"/live/song/get/loop_length", KeyArity::addr_only(),
                                         Replies::Mirrored};
inline constexpr Declaration kNumerator{"/live/song/get/signature_numerator", KeyArity::addr_only(),
                                        Replies::Mirrored};
inline constexpr Declaration kDenominator{"/live/song/get/signature_denominator",
                                          KeyArity::addr_only(), Replies::Mirrored};
inline constexpr Declaration kBeat{"/live/song/get/beat", KeyArity::addr_only(), Replies::Mirrored};
inline constexpr Declaration kSelectedTrack{"/live/view/get/selected_track", KeyArity::addr_only(),
                                            Replies::Mirrored};
inline constexpr Declaration kSelectedScene{"/live/view/get/selected_scene", KeyArity::addr_only(),
                                            Replies::Mirrored};

inline constexpr std::array kAddresses{
    kNumTracks,   kNumScenes,   kSelectedClip,  kSelectedDevice, kMasterMeter, kVersion,
    kCuePoints,   kSetIdentity, kTrackData,     kMixerData,      kTrackName,   kTrackMute,
    kTrackSolo,   kTrackVolume, kTrackPanning,  kTrackVolumeDb,  kTempo,       kIsPlaying,
    kRootNote,    kScaleName,   kLoop,          kLoopStart,      kLoopLength,  kNumerator,
    kDenominator, kBeat,        kSelectedTrack, kSelectedScene,
};

}  // namespace bulk
