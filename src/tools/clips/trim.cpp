/*
 * Cuts each track's clip list to what the shared byte budget still holds and records where the
 * next read can resume.
 */
#include "tools/clips/trim.hpp"

#include "tools/trim.hpp"

namespace tools::clips {

bool trim_for_model(ClipMap& map) {
  bool cut = false;
  trim_inner_lists(map, &TrackClips::clips,
                   [&cut](TrackClips& track, std::vector<Clip>& clips, ByteBudget& budget) {
                     const std::size_t kept = count_fitting(clips, budget);
                     if (kept == clips.size()) return;
                     // Read before `keep_first` drops the clip that carries this slot.
                     track.next_slot = clips[kept].slot;
                     keep_first(clips, kept);
                     cut = true;
                   });
  return cut;
}

}  // namespace tools::clips
