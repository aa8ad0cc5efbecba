#pragma once

// The reads of the device parameters reader; every reply only answers its read.

#include "osc/arity.hpp"

namespace tools::device_params {

inline constexpr auto kIdentity = osc::arity::query_read("/live/kelvara/get/device/identity", 2);
inline constexpr auto kNames = osc::arity::query_read("/live/device/get/parameters/name_range", 3);
inline constexpr auto kValues =
    osc::arity::query_read("/live/device/get/parameters/value_string_range", 3);
inline constexpr auto kStates =
    osc::arity::query_read("/live/device/get/parameters/automation_state_range", 3);

inline constexpr std::array kAddresses{kIdentity, kNames, kValues, kStates};

}  // namespace tools::device_params
