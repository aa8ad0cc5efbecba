#pragma once

// One coherent read of all notes of a clip. A clip can hold more notes than
// one OSC reply carries, so its notes are read in windows of beats, several
// at once; a window that gets no answer is split in two and read again. A
// snapshot of the clip before and after tells whether it changed meanwhile.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "osc/querier.hpp"
#include "tools/clip_notes/clip_source.hpp"
#include "tools/clip_notes/note.hpp"
#include "tools/clip_notes/snapshot.hpp"

namespace tools::clip_notes {

// At most this many notes queries per read.
inline constexpr int kMaxWindowReads = 32;
// A window this short (in beats) that times out is not split further.
inline constexpr float kSmallestSplitWindow = 0.25f;

struct ClipNotes {
  std::optional<double> source_start;   // the first snapshot's start marker
  std::optional<LoopPair> note_range;   // markers, widened to take in the loop
  std::optional<LoopPair> loop_region;  // the first snapshot's loop
  std::vector<Note> notes;              // by start, then pitch
  std::optional<std::string> reason;    // why the list may be incomplete or empty
  double length = 0.0;                  // the clip length used, held in single precision
  bool loop_state_known = false;        // there was a usable first snapshot
};

using NotesRead = common::Result<ClipNotes, osc::query::QueryError>;

// Reads every note of clip `clip` of `track` at `source` (a session slot or
// an arrangement clip's index). Fails as a whole only when the clip's length
// cannot be learnt or a window query fails with anything but a time-out.
asio::awaitable<NotesRead> read(std::shared_ptr<osc::query::Querier> engine,
                                std::chrono::nanoseconds timeout, ClipSource source,
                                std::int32_t track, std::int32_t clip);

}  // namespace tools::clip_notes
