#pragma once

// The reads of the sample tool; every reply only answers its read. A reply
// echoes the track, the target's kind and text, and for frames the beats.

#include "osc/arity.hpp"

namespace tools::sample {

inline constexpr const char* kSampleAddress = "/live/kelvara/get/sample";
inline constexpr const char* kFramesAddress = "/live/kelvara/get/sample/frames";

inline constexpr auto kSample = osc::arity::query_read(kSampleAddress, 3);
inline constexpr auto kFrames = osc::arity::query_read(kFramesAddress, 4);

inline constexpr std::array kAddresses{kSample, kFrames};

}  // namespace tools::sample
