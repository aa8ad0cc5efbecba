#include "osc/arity.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace osc::arity {
namespace {

using Entry = std::pair<std::string_view, KeyArity>;

constexpr KeyArity kAddr = KeyArity::addr_only();
constexpr KeyArity kBulk = KeyArity::bulk();
constexpr KeyArity kOne = KeyArity::prefix(1);
constexpr KeyArity kTwo = KeyArity::prefix(2);
constexpr KeyArity kThree = KeyArity::prefix(3);
constexpr KeyArity kFour = KeyArity::prefix(4);

// Kept sorted at compile time below so the lookup is a binary search with no
// allocation.
constexpr std::array kUnsorted = {
    Entry{"/live/song/get/num_tracks", kAddr},
    Entry{"/live/song/get/num_scenes", kAddr},
    Entry{"/live/song/get/track_data", kBulk},
    Entry{"/live/song/get/track_names", kBulk},
    Entry{"/live/song/get/tempo", kAddr},
    Entry{"/live/song/get/is_playing", kAddr},
    Entry{"/live/song/get/root_note", kAddr},
    Entry{"/live/song/get/scale_name", kAddr},
    Entry{"/live/song/get/loop", kAddr},
    Entry{"/live/song/get/loop_start", kAddr},
    Entry{"/live/song/get/loop_length", kAddr},
    Entry{"/live/song/get/signature_numerator", kAddr},
    Entry{"/live/song/get/signature_denominator", kAddr},
    Entry{"/live/song/get/beat", kAddr},
    Entry{"/live/view/get/selected_track", kAddr},
    Entry{"/live/view/get/selected_scene", kAddr},
    Entry{"/live/view/get/selected_clip", kAddr},
    Entry{"/live/view/get/selected_device", kAddr},
    Entry{"/live/master/get/output_meter_level", kAddr},
    Entry{"/live/master/get/name", kAddr},
    Entry{"/live/master/get/volume", kAddr},
    Entry{"/live/master/get/panning", kAddr},
    Entry{"/live/master/get/volume_db", kAddr},
    Entry{"/live/return/get/num_returns", kAddr},
    Entry{"/live/return/get/name", kOne},
    Entry{"/live/return/get/volume", kOne},
    Entry{"/live/return/get/panning", kOne},
    Entry{"/live/track/get/mixer_data", kBulk},
    Entry{"/live/track/get/name", kOne},
    Entry{"/live/track/get/mute", kOne},
    Entry{"/live/track/get/solo", kOne},
    Entry{"/live/track/get/volume", kOne},
    Entry{"/live/track/get/panning", kOne},
    Entry{"/live/track/get/volume_db", kOne},
    Entry{"/live/track/get/has_midi_input", kOne},
    Entry{"/live/track/get/output_meter_level", kOne},
    Entry{"/live/track/get/clips/name", kOne},
    Entry{"/live/track/get/devices/name", kOne},
    Entry{"/live/track/get/arrangement_clips/name", kOne},
    Entry{"/live/track/get/devices/can_have_chains", kOne},
    Entry{"/live/track/get/send", kTwo},
    Entry{"/live/clip/get/length", kTwo},
    Entry{"/live/clip/get/num_notes", kTwo},
    Entry{"/live/clip/get/notes_window", kThree},
    Entry{"/live/clip/get/notes", kTwo},
    Entry{"/live/arrangement_clip/get/length", kTwo},
    Entry{"/live/arrangement_clip/get/num_notes", kTwo},
    Entry{"/live/arrangement_clip/get/notes_window", kThree},
    Entry{"/live/device/get/parameters/name_range", kThree},
    Entry{"/live/device/get/parameters/value_string_range", kThree},
    Entry{"/live/device/get/parameters/automation_state_range", kThree},
    Entry{"/live/device/get/parameter/value_string", kThree},
    Entry{"/live/kelvara/get/version", kAddr},
    Entry{"/live/kelvara/get/cue_points", kAddr},
    Entry{"/live/kelvara/get/set_identity", kAddr},
    Entry{"/live/kelvara/get/master_mixer", kAddr},
    Entry{"/live/kelvara/get/track_mixer", kOne},
    Entry{"/live/kelvara/get/return_mixer", kOne},
    Entry{"/live/kelvara/get/session/clips", kTwo},
    Entry{"/live/kelvara/get/session/fingerprint", kOne},
    Entry{"/live/kelvara/get/arrangement", kTwo},
    Entry{"/live/kelvara/get/arrangement/fingerprint", kOne},
    Entry{"/live/kelvara/get/arrangement/identity", kTwo},
    Entry{"/live/kelvara/get/device_chain", kTwo},
    Entry{"/live/kelvara/get/device_chain/fingerprint", kOne},
    Entry{"/live/kelvara/get/device/identity", kTwo},
    Entry{"/live/kelvara/get/rack/chains_range", kFour},
    Entry{"/live/kelvara/get/rack/fingerprint", kTwo},
    Entry{"/live/kelvara/get/rack/chains", kThree},
    Entry{"/live/kelvara/get/clip/loop_region", kTwo},
    Entry{"/live/kelvara/get/sample", kThree},
    Entry{"/live/kelvara/get/sample/frames", kFour},
};

constexpr auto kTable = [] {
  auto sorted = kUnsorted;
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry& a, const Entry& b) { return a.first < b.first; });
  return sorted;
}();

static_assert(kTable.size() == 72);
static_assert(std::adjacent_find(kTable.begin(), kTable.end(), [](const Entry& a, const Entry& b) {
                return a.first == b.first;
              }) == kTable.end());

}  // namespace

KeyArity key_arity(std::string_view address) {
  auto found = std::lower_bound(kTable.begin(), kTable.end(), address,
                                [](const Entry& e, std::string_view a) { return e.first < a; });
  if (found == kTable.end() || found->first != address) return KeyArity::unknown();
  return found->second;
}

std::size_t table_size() {
  return kTable.size();
}

}  // namespace osc::arity
