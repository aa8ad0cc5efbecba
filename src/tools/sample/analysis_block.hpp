#pragma once

// The "analysis" member of a get_sample result: the played region measured
// through the program's analyses (their cache shares results), or the reason
// there is no analysis.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "analysis/cache/analyses.hpp"
#include "common/json.hpp"
#include "tools/sample/sample_read.hpp"

namespace tools::sample {

struct AnalysisBlock {
  common::Json analysis;
  std::optional<std::uint64_t> channels;  // set on the result when the analysis ran
};

// Nothing without a region (no interval, or no sample rate above 0).
asio::awaitable<std::optional<AnalysisBlock>> analysis_block(const SampleRead& read,
                                                             const Profile& profile,
                                                             analysis::cache::Analyses& analyses,
                                                             analysis::cache::Deadline deadline);

}  // namespace tools::sample
