#pragma once

// Where a clip's notes are read: the three addresses of a session clip or of
// an arrangement clip. Both take two key ints (track and slot, or track and
// clip index) in front of their own arguments.

#include <string_view>

#include "tools/clip_notes/addresses.hpp"

namespace tools::clip_notes {

struct ClipSource {
  std::string_view length_address;
  std::string_view count_address;  // count and snapshot
  std::string_view notes_address;
};

inline constexpr ClipSource kSessionClip{kSessionLength.address, kSessionCount.address,
                                         kSessionNotes.address};
inline constexpr ClipSource kArrangementClip{kArrangementLength.address, kArrangementCount.address,
                                             kArrangementNotes.address};

}  // namespace tools::clip_notes
