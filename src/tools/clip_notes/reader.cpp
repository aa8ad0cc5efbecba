#include "tools/clip_notes/reader.hpp"

#include "tools/reasons.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <deque>
#include <exception>
#include <span>
#include <utility>

#include "common/join.hpp"
#include "tools/clip_notes/window_id.hpp"
#include "tools/clip_notes/window_plan.hpp"
#include "tools/reply_elements.hpp"

namespace tools::clip_notes {

namespace {

using osc::query::QueryError;
using osc::query::QueryResult;

asio::awaitable<QueryResult> ask(std::shared_ptr<osc::query::Querier> engine,
                                 std::string_view address, osc::Args args,
                                 std::chrono::nanoseconds timeout) {
  co_return co_await engine->query(std::string(address), std::move(args), timeout);
}

// A query the caller awaits itself: a querier that throws is a fault of the
// whole read, not a reply, so the exception goes on up.
QueryResult rethrow_fault(common::Result<QueryResult, std::exception_ptr> outcome) {
  if (!outcome.ok()) std::rethrow_exception(outcome.error());
  return std::move(outcome).value();
}

struct WindowTask {
  NoteWindow window;
  std::int32_t id;
  common::Joinable<QueryResult> task;
};

// The notes of a window reply that start inside the window, or nothing when
// the reply is not of the expected shape.
std::optional<std::vector<Note>> notes_in_window(const osc::Args& reply, std::int32_t id_sent,
                                                 const NoteWindow& window) {
  if (reply.size() < 3) return std::nullopt;
  const auto id = as_int32(reply[2]);
  if (!id || *id < 0 || *id != id_sent) return std::nullopt;
  auto decoded = decode_notes(std::span<const osc::Value>(reply).subspan(3));
  if (!decoded) return std::nullopt;
  const double from = window.start;
  const double until = static_cast<double>(window.start) + static_cast<double>(window.length);
  std::vector<Note> kept;
  for (auto& note : *decoded) {
    // A note on the window's end belongs to the next window.
    if (note.start >= from && note.start < until) kept.push_back(std::move(note));
  }
  return kept;
}

std::optional<double> length_element(const QueryResult& reply) {
  if (!reply.ok() || reply.value().size() < 3) return std::nullopt;
  return as_f64(reply.value()[2]);
}

double in_single_precision(double value) {
  return static_cast<double>(static_cast<float>(value));
}

LoopPair note_range_of(const SessionSnapshot& snapshot) {
  if (!snapshot.loop_region) return {snapshot.start_marker, snapshot.end_marker};
  return {std::min(snapshot.start_marker, snapshot.loop_region->first),
          std::max(snapshot.end_marker, snapshot.loop_region->second)};
}

// The clip's two keys as every query of the read carries them.
osc::Args clip_keys(std::int32_t track, std::int32_t clip) {
  return osc::Args{track, clip};
}

// The empty read of a slot that holds no MIDI clip, when the count reply
// says so: its word as the reason, with the length when it was read.
std::optional<ClipNotes> no_midi_clip(const QueryResult& count_reply,
                                      const QueryResult& length_reply) {
  if (!count_reply.ok()) return std::nullopt;
  auto word = no_midi_clip_word(count_reply.value());
  if (!word) return std::nullopt;
  ClipNotes empty;
  empty.reason = *word;
  const auto length = length_element(length_reply);
  empty.length = length ? in_single_precision(*length) : 0.0;
  return empty;
}

// What the two opening replies tell before any window is read.
struct Opening {
  std::optional<SessionSnapshot> first;  // the snapshot the end is compared with
  std::optional<LoopPair> note_range;    // only with a snapshot
  float length = 0.0f;                   // the clip length, in single precision
  std::uint32_t note_count = 0;
};

// Fails when neither a snapshot nor the length reply gives the clip's length.
common::Result<Opening, QueryError> opening_of(const QueryResult& count_reply,
                                               const QueryResult& length_reply) {
  Opening opening;
  if (count_reply.ok()) {
    opening.first = decode_session_snapshot(count_reply.value());
    opening.note_count = decode_note_count(count_reply.value());
  }
  if (opening.first) {
    opening.length = static_cast<float>(opening.first->length);
    opening.note_range = note_range_of(*opening.first);
    return opening;
  }
  if (!length_reply.ok()) return common::err(length_reply.error());
  const auto length = length_element(length_reply);
  if (!length) return common::err(QueryError::timeout());
  opening.length = static_cast<float>(*length);
  return opening;
}

// The first windows: over the note range when a snapshot gave one, else over
// the whole clip from 0.
std::deque<NoteWindow> first_windows(const Opening& opening) {
  float low = 0.0f;
  float span = opening.length;
  if (opening.note_range) {
    low = static_cast<float>(opening.note_range->first);
    span = static_cast<float>(opening.note_range->second) - low;
  }
  std::deque<NoteWindow> queue;
  for (const auto& window : plan_note_windows(opening.note_count, span, low))
    queue.push_back(window);
  return queue;
}

struct WindowNotes {
  std::vector<Note> notes;
  std::optional<std::string> reason;
};

// Cuts the queue to the queries left of kMaxWindowReads; answers how many
// are sent. A cut marks the read too large.
std::size_t take_batch(std::deque<NoteWindow>& queue, int& reads_done, WindowNotes& read) {
  const auto allowed = static_cast<std::size_t>(kMaxWindowReads - reads_done);
  if (queue.size() > allowed) {
    queue.resize(allowed);
    read.reason = reason::kTooLarge;
  }
  reads_done += static_cast<int>(queue.size());
  return queue.size();
}

// One window's outcome: its notes; after a time-out its two halves back in
// the queue, or too large when it is already the smallest; else the reason it
// gave none. Any query failure but a time-out fails the whole read.
std::optional<QueryError> take_window(
    const WindowTask& sent, const common::Result<QueryResult, std::exception_ptr>& outcome,
    std::deque<NoteWindow>& queue, WindowNotes& read) {
  if (!outcome.ok()) {
    read.reason = reason::kWindowTaskFailed;
    return std::nullopt;
  }
  const QueryResult& reply = outcome.value();
  if (!reply.ok()) {
    if (reply.error().kind != QueryError::Kind::Timeout) return reply.error();
    const NoteWindow& w = sent.window;
    if (w.length > kSmallestSplitWindow) {
      const float middle = w.start + w.length * 0.5f;
      queue.push_back(NoteWindow{w.start, middle - w.start});
      queue.push_back(NoteWindow{middle, w.start + w.length - middle});
    } else {
      read.reason = reason::kTooLarge;
    }
    return std::nullopt;
  }
  auto kept = notes_in_window(reply.value(), sent.id, sent.window);
  if (!kept) {
    read.reason = reason::kMalformedReply;
    return std::nullopt;
  }
  std::move(kept->begin(), kept->end(), std::back_inserter(read.notes));
  return std::nullopt;
}

// Reads the queued windows in batches sent side by side, at most
// kMaxWindowReads queries in all.
asio::awaitable<common::Result<WindowNotes, QueryError>> read_windows(
    std::shared_ptr<osc::query::Querier> engine, std::chrono::nanoseconds timeout,
    ClipSource source, std::int32_t track, std::int32_t clip, std::deque<NoteWindow> queue) {
  const auto executor = co_await asio::this_coro::executor;
  int reads_done = 0;
  WindowNotes read;
  while (!queue.empty()) {
    if (reads_done >= kMaxWindowReads) {
      read.reason = reason::kTooLarge;
      break;
    }
    std::vector<WindowTask> batch;
    batch.reserve(take_batch(queue, reads_done, read));
    for (const auto& window : queue) {
      const std::int32_t id = next_window_id::take();
      osc::Args args{track,        clip,         id, std::int32_t{0}, std::int32_t{128},
                     window.start, window.length};
      batch.push_back(WindowTask{window, id,
                                 common::spawn_joinable(executor, ask(engine, source.notes_address,
                                                                      std::move(args), timeout))});
    }
    queue.clear();

    for (auto& sent : batch) {
      const auto outcome = co_await sent.task.join();
      if (auto failure = take_window(sent, outcome, queue, read)) co_return common::err(*failure);
    }
  }
  co_return read;
}

// A second snapshot compared with the first: a changed clip loses its notes;
// without either snapshot the read cannot say it held still.
asio::awaitable<void> check_unchanged(std::shared_ptr<osc::query::Querier> engine,
                                      std::chrono::nanoseconds timeout, ClipSource source,
                                      std::int32_t track, std::int32_t clip,
                                      const std::optional<SessionSnapshot>& first,
                                      WindowNotes& read) {
  if (!first) {
    append_reason(read.reason, reason::kCoherenceUnavailable);
    co_return;
  }
  // Built before the co_await: g++ 12 cannot keep a braced list's array alive across one.
  osc::Args keys = clip_keys(track, clip);
  const QueryResult second_reply =
      co_await ask(engine, source.count_address, std::move(keys), timeout);
  if (!second_reply.ok()) {
    append_reason(read.reason, reason::kCoherenceUnavailable);
  } else if (no_midi_clip_word(second_reply.value())) {
    read.notes.clear();
    append_reason(read.reason, reason::kClipChanged);
  } else if (const auto second = decode_session_snapshot(second_reply.value()); !second) {
    append_reason(read.reason, reason::kCoherenceUnavailable);
  } else if (!(*second == *first)) {
    read.notes.clear();
    append_reason(read.reason, reason::kClipChanged);
  }
}

// The notes by start, then pitch, with what the opening snapshot told.
ClipNotes clip_notes_of(const Opening& opening, WindowNotes read) {
  std::stable_sort(read.notes.begin(), read.notes.end(), [](const Note& a, const Note& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.pitch < b.pitch;
  });
  ClipNotes result;
  if (opening.first) {
    result.source_start = opening.first->start_marker;
    result.note_range = opening.note_range;
    result.loop_region = opening.first->loop_region;
  }
  result.notes = std::move(read.notes);
  result.reason = std::move(read.reason);
  result.length = static_cast<double>(opening.length);
  result.loop_state_known = opening.first.has_value();
  return result;
}

}  // namespace

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<NotesRead> read(std::shared_ptr<osc::query::Querier> engine,
                                std::chrono::nanoseconds timeout, ClipSource source,
                                std::int32_t track, std::int32_t clip) {
  const auto executor = co_await asio::this_coro::executor;
  const auto snapshot_timeout = timeout / 4;

  auto length_task = common::spawn_joinable(
      executor, ask(engine, source.length_address, clip_keys(track, clip), timeout));
  auto count_task = common::spawn_joinable(
      executor, ask(engine, source.count_address, clip_keys(track, clip), snapshot_timeout));
  const QueryResult length_reply = rethrow_fault(co_await length_task.join());
  const QueryResult count_reply = rethrow_fault(co_await count_task.join());

  if (auto empty = no_midi_clip(count_reply, length_reply)) co_return std::move(*empty);
  auto opening = opening_of(count_reply, length_reply);
  if (!opening.ok()) co_return common::err(opening.error());

  auto windows =
      co_await read_windows(engine, timeout, source, track, clip, first_windows(opening.value()));
  if (!windows.ok()) co_return common::err(windows.error());
  WindowNotes read = std::move(windows).value();
  co_await check_unchanged(engine, snapshot_timeout, source, track, clip, opening.value().first,
                           read);
  co_return clip_notes_of(opening.value(), std::move(read));
}
#pragma GCC diagnostic pop

}  // namespace tools::clip_notes
