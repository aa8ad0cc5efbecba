#pragma once

// The reads of the rack contents reader; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::rack_contents {

inline constexpr auto kFingerprint =
    osc::arity::query_read("/live/kelvara/get/rack/fingerprint", 2);
inline constexpr auto kChainsRange =
    osc::arity::query_read("/live/kelvara/get/rack/chains_range", 4);

inline constexpr std::array kAddresses{kFingerprint, kChainsRange};

}  // namespace tools::rack_contents
