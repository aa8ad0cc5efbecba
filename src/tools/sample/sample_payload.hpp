#pragma once

// The settings part of a get_sample result: what the file is, how Live plays
// it, and which part of the file plays, in seconds and in words the model can
// quote to the producer.

#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "tools/mirror_values.hpp"
#include "tools/sample/sample_read.hpp"

namespace tools::sample {

// Kind codes of the three targets.
enum class TargetKind : int { session_clip = 0, arrangement_clip = 1, simpler = 2 };

// The object, and "region_unavailable" when no region can be given.
std::pair<common::Json, std::optional<std::string>> sample_payload(
    const SampleRead& read, TargetKind kind, const std::optional<TimeSignature>& time_signature);

// The sentence of "region.plays".
std::string plays_words(const SampleRead& read, const std::optional<TimeSignature>& time_signature);

}  // namespace tools::sample
