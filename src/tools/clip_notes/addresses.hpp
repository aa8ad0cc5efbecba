#pragma once

// The reads of a clip's notes, for a session clip (track, slot) and an
// arrangement clip (track, clip index), and the arrangement clip's identity
// read around its notes; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::clip_notes {

inline constexpr auto kSessionLength = osc::arity::query_read("/live/clip/get/length", 2);
inline constexpr auto kSessionCount = osc::arity::query_read("/live/clip/get/num_notes", 2);
inline constexpr auto kSessionNotes = osc::arity::query_read("/live/clip/get/notes_window", 3);
inline constexpr auto kArrangementLength =
    osc::arity::query_read("/live/arrangement_clip/get/length", 2);
inline constexpr auto kArrangementCount =
    osc::arity::query_read("/live/arrangement_clip/get/num_notes", 2);
inline constexpr auto kArrangementNotes =
    osc::arity::query_read("/live/arrangement_clip/get/notes_window", 3);

inline constexpr auto kArrangementIdentity =
    osc::arity::query_read("/live/kelvara/get/arrangement/identity", 2);

inline constexpr std::array kAddresses{kSessionLength,      kSessionCount,     kSessionNotes,
                                       kArrangementLength,  kArrangementCount, kArrangementNotes,
                                       kArrangementIdentity};

}  // namespace tools::clip_notes
