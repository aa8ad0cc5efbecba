// get_clip_notes: the notes of one session clip, with the MIDI effects
// before the track's instrument.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_clip_notes(ToolContext context, common::Json args) {
  const auto note_offset = offset_arg(args, "note_offset");
  if (!note_offset) co_return ToolResult::missing(reason::kBadArguments);
  const auto track = required_index(args, "track");
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto clip = required_index(args, "clip");
  if (!clip) co_return ToolResult::missing(reason::kBadArguments);

  // The clip notes reader is wired in here: run tools::clip_notes::get_clip_notes
  // (call.engine, kQueryTimeout, track, clip) and the MIDI effects read of the
  // track concurrently; build with note_read_ends_call (notes_flow.hpp), the
  // time signature, the note payload, the trim and add_pre_midi_effects.
  co_return co_await run_single_call(std::move(context), *track, read_nothing<SingleCall>,
                                     not_built<SingleCall>);
}

}  // namespace tools
