#pragma once

// The reads of the rack contents reader; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::rack_contents {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kFingerprint{"/live/kelvara/get/rack/fingerprint", KeyArity::prefix(2),
                                          Replies::QueryOnly};
inline constexpr Declaration kChainsRange{"/live/kelvara/get/rack/chains_range",
                                          KeyArity::prefix(4), Replies::QueryOnly};

inline constexpr std::array kAddresses{kFingerprint, kChainsRange};

}  // namespace tools::rack_contents
