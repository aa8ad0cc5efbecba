#pragma once

// The profile of a warped clip: the connector maps the beats of the profile
// steps to file frames ("/live/kelvara/get/sample/frames"), and the steps run
// from beat to beat. Planning never fails the call: a failure is a profile
// reason and the analysis runs without segments.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "osc/querier.hpp"
#include "tools/sample/addresses.hpp"
#include "tools/sample/reply.hpp"

namespace tools::sample {

inline constexpr std::chrono::seconds kSampleTimeout{2};

// One optional frame per beat sent.
common::Result<std::vector<std::optional<double>>, SampleError> decode_frames_reply(
    const osc::Args& elements, std::uint32_t track, const SampleTarget& target,
    const std::string& beats_text, std::optional<double> expected_file_frames,
    std::size_t beat_count);

// Steps in time, steps on beats (asking the connector), or the reason there
// are none.
asio::awaitable<Profile> plan_profile(std::shared_ptr<osc::query::Querier> engine,
                                      std::uint32_t track, SampleTarget target, SampleRead read);

}  // namespace tools::sample
