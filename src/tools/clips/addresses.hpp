#pragma once

// The reads of the session clips reader; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::clips {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kFingerprint{"/live/kelvara/get/session/fingerprint",
                                          KeyArity::prefix(1), Replies::QueryOnly};
inline constexpr Declaration kClipsPage{"/live/kelvara/get/session/clips", KeyArity::prefix(2),
                                        Replies::QueryOnly};
inline constexpr Declaration kMidiFlag{"/live/track/get/has_midi_input", KeyArity::prefix(1),
                                       Replies::QueryOnly};

inline constexpr std::array kAddresses{kFingerprint, kClipsPage, kMidiFlag};

}  // namespace tools::clips
