#pragma once

// The reads of the device parameters reader; every reply only answers its read.

#include <array>

#include "osc/arity.hpp"

namespace tools::device_params {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr Declaration kIdentity{"/live/kelvara/get/device/identity", KeyArity::prefix(2),
                                       Replies::QueryOnly};
inline constexpr Declaration kNames{"/live/device/get/parameters/name_range", KeyArity::prefix(3),
                                    Replies::QueryOnly};
inline constexpr Declaration kValues{"/live/device/get/parameters/value_string_range",
                                     KeyArity::prefix(3), Replies::QueryOnly};
inline constexpr Declaration kStates{"/live/device/get/parameters/automation_state_range",
                                     KeyArity::prefix(3), Replies::QueryOnly};

inline constexpr std::array kAddresses{kIdentity, kNames, kValues, kStates};

}  // namespace tools::device_params
