#pragma once

// The reads of a clip's notes, for a session clip (track, slot) and an
// arrangement clip (track, clip index), and the arrangement clip's identity
// read around its notes; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::clip_notes {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kSessionLength{"/live/clip/get/length", KeyArity::prefix(2),
                                            Replies::QueryOnly};
inline constexpr Declaration kSessionCount{"/live/clip/get/num_notes", KeyArity::prefix(2),
                                           Replies::QueryOnly};
inline constexpr Declaration kSessionNotes{"/live/clip/get/notes_window", KeyArity::prefix(3),
                                           Replies::QueryOnly};
inline constexpr Declaration kArrangementLength{"/live/arrangement_clip/get/length",
                                                KeyArity::prefix(2), Replies::QueryOnly};
inline constexpr Declaration kArrangementCount{"/live/arrangement_clip/get/num_notes",
                                               KeyArity::prefix(2), Replies::QueryOnly};
inline constexpr Declaration kArrangementNotes{"/live/arrangement_clip/get/notes_window",
                                               KeyArity::prefix(3), Replies::QueryOnly};

inline constexpr Declaration kArrangementIdentity{"/live/kelvara/get/arrangement/identity",
                                                  KeyArity::prefix(2), Replies::QueryOnly};

inline constexpr std::array kAddresses{kSessionLength,      kSessionCount,     kSessionNotes,
                                       kArrangementLength,  kArrangementCount, kArrangementNotes,
                                       kArrangementIdentity};

}  // namespace tools::clip_notes
