#pragma once

// The reads of the device chains reader; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::device_chains {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kFingerprint{"/live/kelvara/get/device_chain/fingerprint",
                                          KeyArity::prefix(1), Replies::QueryOnly};
inline constexpr Declaration kPage{"/live/kelvara/get/device_chain", KeyArity::prefix(2),
                                   Replies::QueryOnly};

inline constexpr std::array kAddresses{kFingerprint, kPage};

}  // namespace tools::device_chains
