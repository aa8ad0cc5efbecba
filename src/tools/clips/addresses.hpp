#pragma once

// The reads of the session clips reader; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::clips {

inline constexpr auto kFingerprint =
    osc::arity::query_read("/live/kelvara/get/session/fingerprint", 1);
inline constexpr auto kClipsPage = osc::arity::query_read("/live/kelvara/get/session/clips", 2);
inline constexpr auto kMidiFlag = osc::arity::query_read("/live/track/get/has_midi_input", 1);

inline constexpr std::array kAddresses{kFingerprint, kClipsPage, kMidiFlag};

}  // namespace tools::clips
