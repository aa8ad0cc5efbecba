#pragma once

// Where a clip's notes are read: the three addresses of a session clip or of
// an arrangement clip. Both take two key ints (track and slot, or track and
// clip index) in front of their own arguments.

#include <string_view>

namespace tools::clip_notes {

struct ClipSource {
  std::string_view length_address;
  std::string_view count_address;  // count and snapshot
  std::string_view notes_address;
};

inline constexpr ClipSource kSessionClip{"/live/clip/get/length", "/live/clip/get/num_notes",
                                         "/live/clip/get/notes_window"};
inline constexpr ClipSource kArrangementClip{"/live/arrangement_clip/get/length",
                                             "/live/arrangement_clip/get/num_notes",
                                             "/live/arrangement_clip/get/notes_window"};

}  // namespace tools::clip_notes
