// get_arrangement_notes: the notes of one arrangement clip as they play.

#include "tools/arguments.hpp"
#include "tools/clip_notes/arrangement_payload.hpp"
#include "tools/clip_notes/arrangement_reader.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/dispatch/notes_flow.hpp"
#include "tools/musical_time.hpp"
#include "tools/reasons.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_arrangement_notes(ToolContext context, common::Json args) {
  const auto note_offset = offset_arg(args, "note_offset");
  const BeatRange beats = beat_range(args);
  const auto track = required_index(args, "track");
  const auto index = required_index(args, "index");
  if (!note_offset || beats.kind == BeatRange::Kind::invalid || !track || !index)
    co_return ToolResult::missing(reason::kBadArguments);

  auto read = [track = static_cast<std::int32_t>(*track),
               index = static_cast<std::int32_t>(*index)](const SingleCall& call) {
    return with_midi_effects(
        call.engine, track, clip_notes::read_arrangement(call.engine, kQueryTimeout, track, index));
  };
  auto build = [offset = *note_offset, beats](
                   NotesWithEffects<clip_notes::ArrangementNotesRead> records,
                   const SingleCall& call) {
    if (!records.notes.ok()) return ToolResult::missing(records.notes.error().reason);
    const clip_notes::ArrangementClipNotes& clip = records.notes.value();
    if (auto ended = note_read_ends_call(NoteTool::kArrangementClip, clip.read.reason, offset)) {
      return *ended;
    }
    auto out = clip_notes::arrangement_notes_payload(clip, time_signature(*call.context.mirror),
                                                     offset, beats);
    device_chains::add_pre_midi_effects(out.value, records.pre_midi_effects);
    return ToolResult::live(std::move(out.value), join_reasons({clip.read.reason, out.reason}));
  };
  co_return co_await run_single_call(std::move(context), *track, read, build);
}

}  // namespace tools
