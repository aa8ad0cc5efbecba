#pragma once

// One arrangement clip's notes, read coherently: the clip's identity before,
// its notes, and its identity again after; a clip that moved meanwhile is
// not answered.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "osc/querier.hpp"
#include "tools/arrangement_clip.hpp"
#include "tools/clip_notes/reader.hpp"

namespace tools::clip_notes {

struct ArrangementClipNotes {
  ArrangementClipIdentity identity;  // as read before the notes
  ClipNotes read;
};

// Why no notes were read; `reason` is the tool's missing reason.
struct ArrangementNotesError {
  enum class Kind { no_reply, busy, transport_error, not_midi_clip, identity_changed };
  Kind kind = Kind::no_reply;
  std::string reason;

  static ArrangementNotesError of(Kind kind);
  static ArrangementNotesError of(const osc::query::QueryError& error);
};

using ArrangementNotesRead = common::Result<ArrangementClipNotes, ArrangementNotesError>;

asio::awaitable<ArrangementNotesRead> read_arrangement(std::shared_ptr<osc::query::Querier> engine,
                                                       std::chrono::nanoseconds timeout,
                                                       std::int32_t track, std::int32_t clip_index);

// The identity of one arrangement clip: track and clip index (echoed), then
// the clip; nothing when there is no usable reply.
std::optional<ArrangementClipIdentity> decode_arrangement_identity(const osc::Args& reply);
asio::awaitable<std::optional<ArrangementClipIdentity>> identity_of(
    osc::query::Querier& engine, std::chrono::nanoseconds timeout, std::int32_t track,
    std::int32_t clip_index);

}  // namespace tools::clip_notes
