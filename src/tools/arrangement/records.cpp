/*
 * Compares two clip identities by exact field equality, without tolerance for numbers; a clip's
 * index plays no part.
 */
#include "tools/arrangement/records.hpp"

namespace tools::arrangement {

bool same_identity(const ArrangementClipIdentity& a, const ArrangementClipIdentity& b) {
  return a.start_beats == b.start_beats && a.length_beats == b.length_beats && a.muted == b.muted &&
         a.is_midi == b.is_midi && a.name == b.name && a.loop_region == b.loop_region;
}

}  // namespace tools::arrangement
