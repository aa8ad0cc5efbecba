// get_sample: the sample behind one audio clip or one Simpler, and its
// analysis.

#include <chrono>

#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/mirror_values.hpp"
#include "tools/sample/analysis_block.hpp"
#include "tools/sample/analysis_payload.hpp"
#include "tools/sample/read.hpp"

namespace tools {

namespace {

// How long an analysis may wait for one of the two analysis slots.
constexpr std::chrono::seconds kAnalysisDeadline{30};

asio::awaitable<ToolResult> build_sample(sample::Call call, sample::SampleReads reads,
                                         SingleCall single) {
  if (!reads.sample) co_return ToolResult::missing(reads.sample.error().missing_reason());
  const sample::SampleRead& read = *reads.sample;
  auto [payload, reason] =
      sample::sample_payload(read, call.target.kind, time_signature(*single.context.mirror));
  if (!single.context.analyses) {
    // Nothing to read files with: say so rather than block a worker.
    if (!read.intervals.empty() && read.sample_rate && *read.sample_rate > 0)
      payload["analysis"] = sample::unavailable_analysis(analysis::AnalysisError::analysis_failed);
    co_return ToolResult::live(std::move(payload), reason);
  }
  // Held by this call until it ends, even when the services go first.
  const std::shared_ptr<analysis::cache::Analyses> analyses = single.context.analyses;
  const auto deadline = std::chrono::steady_clock::now() + kAnalysisDeadline;
  auto block = co_await sample::analysis_block(read, reads.profile, *analyses, deadline);
  if (block) {
    payload["analysis"] = std::move(block->analysis);
    if (block->channels) payload["channels"] = *block->channels;
  }
  co_return ToolResult::live(std::move(payload), reason);
}

}  // namespace

asio::awaitable<ToolResult> arm_get_sample(ToolContext context, common::Json args) {
  const auto call = sample::sample_call(args);
  if (!call) co_return ToolResult::missing(reason::kBadArguments);
  auto read = [call = *call](const SingleCall& single) {
    return sample::read(single.engine, call);
  };
  auto build = [call = *call](sample::SampleReads reads, const SingleCall& single) {
    return build_sample(call, std::move(reads), single);
  };
  co_return co_await run_single_call(std::move(context), call->track, read, build);
}

}  // namespace tools
