#pragma once

// The reads of the arrangement reader; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::arrangement {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kFingerprint{"/live/kelvara/get/arrangement/fingerprint",
                                          KeyArity::prefix(1), Replies::QueryOnly};
inline constexpr Declaration kPage{"/live/kelvara/get/arrangement", KeyArity::prefix(2),
                                   Replies::QueryOnly};

inline constexpr std::array kAddresses{kFingerprint, kPage};

}  // namespace tools::arrangement
