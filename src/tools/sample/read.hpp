#pragma once

// The sample reader: the sample behind one audio clip or one Simpler, and,
// when the call asks for it, the plan of its loudness profile.

#include <asio/awaitable.hpp>
#include <memory>

#include "common/result.hpp"
#include "osc/querier.hpp"
#include "tools/sample/frames.hpp"
#include "tools/sample/reply.hpp"
#include "tools/sample/sample_read.hpp"

namespace tools::sample {

struct SampleReads {
  common::Result<SampleRead, SampleError> sample;
  Profile profile = NotAsked{};
};

// One sample query, then the profile's plan when the call asks for it and the
// sample was read.
asio::awaitable<SampleReads> read(std::shared_ptr<osc::query::Querier> engine, Call call);

}  // namespace tools::sample
