// get_arrangement_notes: the notes of one arrangement clip as they play.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/musical_time.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_arrangement_notes(ToolContext context, common::Json args) {
  const auto note_offset = offset_arg(args, "note_offset");
  if (!note_offset) co_return ToolResult::missing(reason::kBadArguments);
  const BeatRange beats = beat_range(args);
  if (beats.kind == BeatRange::Kind::invalid) co_return ToolResult::missing(reason::kBadArguments);
  const auto track = required_index(args, "track");
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const auto index = required_index(args, "index");
  if (!index) co_return ToolResult::missing(reason::kBadArguments);

  // The arrangement notes reader is wired in here:
  // tools::arrangement::get_arrangement_notes(call.engine, kQueryTimeout, track,
  // index) and the MIDI effects read of the track, concurrently; build with
  // note_read_ends_call (notes_flow.hpp, arrangement kind), the time signature,
  // the played or source view and add_pre_midi_effects.
  co_return co_await run_single_call(std::move(context), *track, read_nothing<SingleCall>,
                                     not_built<SingleCall>);
}

}  // namespace tools
