#pragma once

// Addresses for the tests of the layers below the readers: reads of the kinds
// the readers make, and a few of the link's own. The program's table is made
// from the declarations of the folders that send them.

#include <array>

#include "osc/arity.hpp"

namespace osc::testing {

using arity::Declaration;
using arity::KeyArity;
using arity::Replies;

inline constexpr std::array kReadAddresses{
    Declaration{"/live/clip/get/length", KeyArity::prefix(2), Replies::QueryOnly},
    Declaration{"/live/clip/get/notes_window", KeyArity::prefix(3), Replies::QueryOnly},
    Declaration{"/live/device/get/parameters/name_range", KeyArity::prefix(3), Replies::QueryOnly},
    Declaration{"/live/kelvara/get/track_mixer", KeyArity::prefix(1), Replies::QueryOnly},
    Declaration{"/live/kelvara/get/master_mixer", KeyArity::addr_only(), Replies::QueryOnly},
    Declaration{"/live/clip/get/num_notes", KeyArity::prefix(2), Replies::QueryOnly},
    Declaration{"/live/arrangement_clip/get/length", KeyArity::prefix(2), Replies::QueryOnly},
    Declaration{"/live/return/get/num_returns", KeyArity::addr_only(), Replies::QueryOnly},
    Declaration{"/live/track/get/has_midi_input", KeyArity::prefix(1), Replies::QueryOnly},
};

inline constexpr std::array kLinkAddresses{
    Declaration{"/live/song/get/num_tracks", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/song/get/num_scenes", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/kelvara/get/version", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/song/get/tempo", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/song/get/track_data", KeyArity::bulk(), Replies::QueryOnly},
    Declaration{"/live/track/get/mixer_data", KeyArity::bulk(), Replies::QueryOnly},
};

inline arity::Table test_addresses() {
  return arity::Merged<kReadAddresses, kLinkAddresses>::table();
}

}  // namespace osc::testing
