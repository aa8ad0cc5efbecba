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

}  // namespace

asio::awaitable<NotesRead> read(std::shared_ptr<osc::query::Querier> engine,
                                std::chrono::nanoseconds timeout, ClipSource source,
                                std::int32_t k0, std::int32_t k1) {
  const auto executor = co_await asio::this_coro::executor;
  const auto snapshot_timeout = timeout / 4;

  auto length_task =
      common::spawn_joinable(executor, ask(engine, source.length_address, {k0, k1}, timeout));
  auto count_task = common::spawn_joinable(
      executor, ask(engine, source.count_address, {k0, k1}, snapshot_timeout));
  const QueryResult length_reply = rethrow_fault(co_await length_task.join());
  const QueryResult count_reply = rethrow_fault(co_await count_task.join());

  if (count_reply.ok()) {
    if (auto word = no_midi_clip_word(count_reply.value())) {
      ClipNotes empty;
      empty.reason = *word;
      const auto length = length_element(length_reply);
      empty.length = length ? in_single_precision(*length) : 0.0;
      co_return empty;
    }
  }

  const std::optional<SessionSnapshot> first =
      count_reply.ok() ? decode_session_snapshot(count_reply.value()) : std::nullopt;

  float window_length = 0.0f;
  if (first) {
    window_length = static_cast<float>(first->length);
  } else {
    if (!length_reply.ok()) co_return common::err(length_reply.error());
    const auto length = length_element(length_reply);
    if (!length) co_return common::err(QueryError::timeout());
    window_length = static_cast<float>(*length);
  }

  const std::uint32_t note_count = count_reply.ok() ? decode_note_count(count_reply.value()) : 0;

  float low = 0.0f;
  float span = window_length;
  std::optional<LoopPair> note_range;
  if (first) {
    note_range = note_range_of(*first);
    low = static_cast<float>(note_range->first);
    span = static_cast<float>(note_range->second) - low;
  }

  std::deque<NoteWindow> queue;
  for (const auto& window : plan_note_windows(note_count, span, low)) queue.push_back(window);

  int reads_done = 0;
  std::vector<Note> notes;
  std::optional<std::string> reason;
  while (!queue.empty()) {
    if (reads_done >= kMaxWindowReads) {
      reason = "too_large";
      break;
    }
    const auto allowed = static_cast<std::size_t>(kMaxWindowReads - reads_done);
    if (queue.size() > allowed) {
      queue.resize(allowed);
      reason = "too_large";
    }
    reads_done += static_cast<int>(queue.size());

    std::vector<WindowTask> batch;
    batch.reserve(queue.size());
    for (const auto& window : queue) {
      const std::int32_t id = next_window_id::take();
      osc::Args args{k0, k1, id, std::int32_t{0}, std::int32_t{128}, window.start, window.length};
      batch.push_back(WindowTask{window, id,
                                 common::spawn_joinable(executor, ask(engine, source.notes_address,
                                                                      std::move(args), timeout))});
    }
    queue.clear();

    for (auto& pending : batch) {
      auto outcome = co_await pending.task.join();
      if (!outcome.ok()) {
        reason = "window_task_failed";
        continue;
      }
      const QueryResult& reply = outcome.value();
      if (!reply.ok()) {
        if (reply.error().kind != QueryError::Kind::Timeout) co_return common::err(reply.error());
        const NoteWindow& w = pending.window;
        if (w.length > kSmallestSplitWindow) {
          const float middle = w.start + w.length * 0.5f;
          queue.push_back(NoteWindow{w.start, middle - w.start});
          queue.push_back(NoteWindow{middle, w.start + w.length - middle});
        } else {
          reason = "too_large";
        }
        continue;
      }
      auto kept = notes_in_window(reply.value(), pending.id, pending.window);
      if (!kept) {
        reason = "malformed_reply";
        continue;
      }
      std::move(kept->begin(), kept->end(), std::back_inserter(notes));
    }
  }

  if (!first) {
    append_reason(reason, "coherence_unavailable");
  } else {
    // Built before the co_await: g++ 12 cannot keep a braced list's array alive across one.
    osc::Args keys{k0, k1};
    const QueryResult second_reply =
        co_await ask(engine, source.count_address, std::move(keys), snapshot_timeout);
    if (!second_reply.ok()) {
      append_reason(reason, "coherence_unavailable");
    } else if (no_midi_clip_word(second_reply.value())) {
      notes.clear();
      append_reason(reason, "clip_changed");
    } else if (const auto second = decode_session_snapshot(second_reply.value()); !second) {
      append_reason(reason, "coherence_unavailable");
    } else if (!(*second == *first)) {
      notes.clear();
      append_reason(reason, "clip_changed");
    }
  }

  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.pitch < b.pitch;
  });

  ClipNotes result;
  if (first) {
    result.source_start = first->start_marker;
    result.note_range = note_range;
    result.loop_region = first->loop_region;
  }
  result.notes = std::move(notes);
  result.reason = std::move(reason);
  result.length = static_cast<double>(window_length);
  result.loop_state_known = first.has_value();
  co_return result;
}

}  // namespace tools::clip_notes
