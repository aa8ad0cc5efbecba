#pragma once

// The reads of the device chains reader; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::device_chains {

inline constexpr auto kFingerprint =
    osc::arity::query_read("/live/kelvara/get/device_chain/fingerprint", 1);
inline constexpr auto kPage = osc::arity::query_read("/live/kelvara/get/device_chain", 2);

inline constexpr std::array kAddresses{kFingerprint, kPage};

}  // namespace tools::device_chains
