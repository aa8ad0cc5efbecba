#pragma once

// The reads of the sample tool; every reply only answers its read. A reply
// echoes the track, the target's kind and text, and for frames the beats.

#include <array>

#include "osc/arity.hpp"

namespace tools::sample {

using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

inline constexpr const char* kSampleAddress = "/live/kelvara/get/sample";
inline constexpr const char* kFramesAddress = "/live/kelvara/get/sample/frames";

inline constexpr Declaration kSample{kSampleAddress, KeyArity::prefix(3), Replies::QueryOnly};
inline constexpr Declaration kFrames{kFramesAddress, KeyArity::prefix(4), Replies::QueryOnly};

inline constexpr std::array kAddresses{kSample, kFrames};

}  // namespace tools::sample
