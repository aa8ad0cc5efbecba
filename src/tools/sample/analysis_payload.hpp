#pragma once

// The "analysis" object of a get_sample result: the region's measurements as
// rounded numbers, with the reason for every statistic that has none under
// "null_because", and pitch as a note in Live's naming.

#include <string_view>

#include "analysis/analyse.hpp"
#include "common/json.hpp"
#include "tools/sample/sample_read.hpp"

namespace tools::sample {

inline constexpr const char* about_text =
    "These stats describe the file's region before clip gain, warping, devices and the fader.";

// {"cents", "hz", "note"}: the nearest note (middle C is "C3") and the cents from it.
common::Json pitch_json(double hz);

common::Json analysis_payload(const analysis::Stats& stats, const SampleRead& read,
                              const Profile& profile);

// What "analysis" says when there is no analysis: the error's code, and
// after it ": " and `why` when that is given.
common::Json unavailable_analysis(analysis::AnalysisError error, std::string_view why = {});

}  // namespace tools::sample
