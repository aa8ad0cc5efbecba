// get_clip_notes: the notes of one session clip, with the MIDI effects
// before the track's instrument.

#include "tools/arguments.hpp"
#include "tools/clip_notes/payload.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/dispatch/notes_flow.hpp"
#include "tools/query_reason.hpp"
#include "tools/reasons.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_clip_notes(ToolContext context, common::Json args) {
  const auto note_offset = offset_arg(args, "note_offset");
  const auto track = required_index(args, "track");
  const auto clip = required_index(args, "clip");
  if (!note_offset || !track || !clip) co_return ToolResult::missing(reason::kBadArguments);

  auto read = [track = static_cast<std::int32_t>(*track),
               slot = static_cast<std::int32_t>(*clip)](const SingleCall& call) {
    return with_midi_effects(
        call.engine, track,
        clip_notes::read(call.engine, kQueryTimeout, clip_notes::kSessionClip, track, slot));
  };
  auto build = [offset = *note_offset](NotesWithEffects<clip_notes::NotesRead> records,
                                       const SingleCall& call) {
    if (!records.notes.ok()) {
      return ToolResult::missing(query_error_reason(records.notes.error(), reason::kNoReplyNotes));
    }
    const clip_notes::ClipNotes& read = records.notes.value();
    if (auto ended = note_read_ends_call(NoteTool::kSessionClip, read.reason, offset)) {
      return *ended;
    }
    auto out = clip_notes::clip_notes_value(read, offset, time_signature(*call.context.mirror));
    device_chains::add_pre_midi_effects(out.value, records.pre_midi_effects);
    return ToolResult::live(std::move(out.value), join_reasons({read.reason, out.trim_reason}));
  };
  co_return co_await run_single_call(std::move(context), *track, read, build);
}

}  // namespace tools
