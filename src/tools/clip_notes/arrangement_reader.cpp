/*
 * Reads a clip's notes through the querier and places the read between two identity queries, so
 * that notes are returned only if the clip still looks the same afterwards. The steps run strictly
 * one after another in a single coroutine, and the first failure ends it. Failures are turned into
 * an ArrangementNotesError, whose two factories take either a known kind or the querier's own
 * error.
 */
#include "tools/clip_notes/arrangement_reader.hpp"

#include <utility>

#include "tools/query_reason.hpp"
#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clip_notes {

// no_reply leaves the switch and shares the final return, which also covers a value outside the
// enum.
ArrangementNotesError ArrangementNotesError::of(Kind kind) {
  switch (kind) {
    case Kind::busy:
      return {kind, "busy"};
    case Kind::not_midi_clip:
      return {kind, reason::kNotMidiClip};
    case Kind::identity_changed:
      return {kind, "arrangement_clip_identity_changed"};
    case Kind::transport_error:
      return {kind, "transport_error"};
    case Kind::no_reply:
      break;
  }
  return {Kind::no_reply, "no_reply"};
}

// A query error that is neither a timeout nor busy counts as a transport error. The reason text
// can carry the querier's detail, as in "transport_error: socket closed", so callers should branch
// on the kind.
ArrangementNotesError ArrangementNotesError::of(const osc::query::QueryError& error) {
  using QueryKind = osc::query::QueryError::Kind;
  const Kind kind = error.kind == QueryKind::Timeout ? Kind::no_reply
                    : error.kind == QueryKind::Busy  ? Kind::busy
                                                     : Kind::transport_error;
  return {kind, query_error_reason(error, "no_reply")};
}

asio::awaitable<ArrangementNotesRead> read_arrangement(std::shared_ptr<osc::query::Querier> engine,
                                                       std::chrono::nanoseconds timeout,
                                                       std::int32_t track,
                                                       std::int32_t clip_index) {
  using Kind = ArrangementNotesError::Kind;
  // Also rejects clips that are not MIDI before any notes are requested. identity_of drops the
  // cause of a failure, so whatever went wrong there is reported as no_reply.
  const auto before = co_await identity_of(*engine, timeout, track, clip_index);
  if (!before) co_return common::err(ArrangementNotesError::of(Kind::no_reply));
  if (!before->is_midi) co_return common::err(ArrangementNotesError::of(Kind::not_midi_clip));

  // The coroutine holds its own shared_ptr, which keeps the querier alive across the suspensions
  // while identity_of works on a plain reference.
  auto notes = co_await read(engine, timeout, kArrangementClip, track, clip_index);
  if (!notes.ok()) co_return common::err(ArrangementNotesError::of(notes.error()));

  const auto after = co_await identity_of(*engine, timeout, track, clip_index);
  if (!after) co_return common::err(ArrangementNotesError::of(Kind::no_reply));
  // The notes are discarded on a mismatch, since they may belong to another clip or place.
  if (!same_identity(*before, *after)) {
    co_return common::err(ArrangementNotesError::of(Kind::identity_changed));
  }
  co_return ArrangementClipNotes{*before, std::move(notes).value()};
}

std::optional<ArrangementClipIdentity> decode_arrangement_identity(const osc::Args& reply) {
  // The first two elements are skipped, and taking subspan(2) of a shorter reply would be
  // undefined behaviour. A reply of exactly two passes on an empty span.
  if (reply.size() < 2) return std::nullopt;
  return decode_arrangement_clip(std::span<const osc::Value>(reply).subspan(2));
}

asio::awaitable<std::optional<ArrangementClipIdentity>> identity_of(
    osc::query::Querier& engine, std::chrono::nanoseconds timeout, std::int32_t track,
    std::int32_t clip_index) {
  const auto reply = co_await engine.query(std::string(kArrangementIdentity.address),
                                           wire_args(track, clip_index), timeout);
  if (!reply.ok()) co_return std::nullopt;
  co_return decode_arrangement_identity(reply.value());
}

}  // namespace tools::clip_notes
