#pragma once

// What a note read's own reason does to the call: some reasons end it, a
// partial read asked past the first page cannot be continued, and a partial
// first page keeps its notes with the reason.

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/join.hpp"
#include "osc/querier.hpp"
#include "tools/device_chains/midi_effects.hpp"

#include "tools/tool_result.hpp"

namespace tools {

enum class NoteTool { kSessionClip, kArrangementClip };

// The result that ends the call, or nothing when the notes read so far are
// answered (with the reason kept).
std::optional<ToolResult> note_read_ends_call(NoteTool tool,
                                              const std::optional<std::string>& read_reason,
                                              std::uint32_t note_offset);

template <class Notes>
struct NotesWithEffects {
  Notes notes;
  // Labels of the effects before the instrument; nothing when the chain was not read.
  std::optional<std::vector<std::string>> pre_midi_effects;
};

// A note read and the MIDI effects before the track's instrument, read at the
// same time. A chain read that ends by a fault is a chain that was not read.
template <class Notes>
asio::awaitable<NotesWithEffects<Notes>> with_midi_effects(
    std::shared_ptr<osc::query::Querier> engine, std::int32_t track, asio::awaitable<Notes> read) {
  auto effects =
      common::spawn_joinable(co_await asio::this_coro::executor,
                             device_chains::midi_effects_before_instrument(engine, track));
  Notes notes = co_await std::move(read);
  auto outcome = co_await effects.join();
  std::optional<std::vector<std::string>> labels;
  if (outcome.ok()) labels = std::move(outcome).value();
  co_return NotesWithEffects<Notes>{std::move(notes), std::move(labels)};
}

}  // namespace tools
