#pragma once

// The reads of the mixer reader; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::mixer {

inline constexpr auto kNumReturns = osc::arity::query_read("/live/return/get/num_returns", 0);
inline constexpr auto kReturnMixer = osc::arity::query_read("/live/kelvara/get/return_mixer", 1);
inline constexpr auto kMasterMixer = osc::arity::query_read("/live/kelvara/get/master_mixer", 0);
inline constexpr auto kTrackMixer = osc::arity::query_read("/live/kelvara/get/track_mixer", 1);

inline constexpr std::array kAddresses{kNumReturns, kReturnMixer, kMasterMixer, kTrackMixer};

}  // namespace tools::mixer
