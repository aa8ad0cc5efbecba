#pragma once

// The reads of the mixer reader; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::mixer {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kNumReturns{"/live/return/get/num_returns", KeyArity::addr_only(),
                                         Replies::QueryOnly};
inline constexpr Declaration kReturnMixer{"/live/kelvara/get/return_mixer", KeyArity::prefix(1),
                                          Replies::QueryOnly};
inline constexpr Declaration kMasterMixer{"/live/kelvara/get/master_mixer", KeyArity::addr_only(),
                                          Replies::QueryOnly};
inline constexpr Declaration kTrackMixer{"/live/kelvara/get/track_mixer", KeyArity::prefix(1),
                                         Replies::QueryOnly};

inline constexpr std::array kAddresses{kNumReturns, kReturnMixer, kMasterMixer, kTrackMixer};

}  // namespace tools::mixer
