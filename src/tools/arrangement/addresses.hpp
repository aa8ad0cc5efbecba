#pragma once

// The reads of the arrangement reader; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::arrangement {

inline constexpr auto kFingerprint =
    osc::arity::query_read("/live/kelvara/get/arrangement/fingerprint", 1);
inline constexpr auto kPage = osc::arity::query_read("/live/kelvara/get/arrangement", 2);

inline constexpr std::array kAddresses{kFingerprint, kPage};

}  // namespace tools::arrangement
