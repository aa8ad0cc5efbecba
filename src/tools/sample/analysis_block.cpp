/*
 * Turns a sample read into an analysis job, waits for the shared analyses to answer by the
 * deadline, and wraps the stats or the failure as JSON. Early exits avoid starting a job that has
 * no region or no file.
 */
#include "tools/sample/analysis_block.hpp"

#include "common/quitting.hpp"
#include "tools/sample/analysis_payload.hpp"

namespace tools::sample {

asio::awaitable<std::optional<AnalysisBlock>> analysis_block(const SampleRead& read,
                                                             const Profile& profile,
                                                             analysis::cache::Analyses& analyses,
                                                             analysis::cache::Deadline deadline) {
  // Written as !(rate > 0) so that a NaN rate is refused too.
  if (read.intervals.empty() || !read.sample_rate || !(*read.sample_rate > 0))
    co_return std::nullopt;
  // There is a region but no file to measure, so the caller gets a stated reason instead of
  // nothing.
  if (!read.file_path)
    co_return AnalysisBlock{unavailable_analysis(analysis::AnalysisError::file_missing), {}};

  analysis::cache::Job job;
  job.path = *read.file_path;
  for (const Interval& interval : read.intervals) {
    job.intervals.push_back({frame_index(interval.start_frame), frame_index(interval.end_frame)});
  }
  // Only a Steps profile hands its segments to the job; otherwise job.segments is left as it was
  // built.
  if (const auto* steps = std::get_if<Steps>(&profile)) {
    analysis::Segments segments;
    for (const Segment& segment : steps->segments) segments.push_back({segment.start, segment.end});
    job.segments = std::move(segments);
  }
  const analysis::cache::Outcome outcome = co_await analyses.get(std::move(job), deadline);
  if (!outcome) {
    // Closed analyses end every request with a failure: Kelvara is quitting.
    const std::string_view why = analyses.closed() ? common::kQuittingMessage : std::string_view{};
    co_return AnalysisBlock{unavailable_analysis(outcome.error(), why), {}};
  }
  const analysis::Stats& stats = **outcome;
  co_return AnalysisBlock{analysis_payload(stats, read, profile), stats.channels};
}

}  // namespace tools::sample
