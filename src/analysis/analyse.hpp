#pragma once

// Measures one played region of one audio file: decodes only that region and
// streams every chunk through the level meter, the stereo meter, the spectrum
// and the pitch tracker, in that order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "analysis/decode.hpp"
#include "analysis/frequency.hpp"
#include "analysis/levels.hpp"
#include "analysis/measure.hpp"
#include "analysis/segment.hpp"
#include "analysis/stereo.hpp"
#include "common/result.hpp"

namespace analysis {

// The complete measurements of one region; immutable and shared read-only
// once built.
// The level values are the meter's own (`levels::LevelStats`).
struct Stats : levels::LevelStats {
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  double seconds = 0;
  std::uint64_t frames_short = 0;
  std::array<Measure, frequency::band_count> band_shares = frequency::SpectrumStats{}.band_shares;
  Measure centroid_hz = Measure::because(Reason::silent);
  std::uint64_t onsets = 0;
  Measure onsets_per_second = Measure::because(Reason::silent);
  std::variant<Reason, StereoStats> stereo = Reason::mono_file;
  Pitch pitch = Reason::region_too_short;
  std::vector<Measure> profile_centroid_hz;
};

// Blocking; runs on one worker thread. `segments` are sorted by start. Past
// the deadline: "analysis_timeout"; once `stop` is told (the program is
// quitting): "analysis_failed", at the next packet the decoder reads and
// before each measure takes the block decoded last.
common::Result<Stats, AnalysisError> analyse(const std::string& path,
                                             std::span<const decode::Interval> intervals,
                                             const Segments& segments, decode::Deadline deadline,
                                             std::stop_token stop = {});

// The same over an opened source (the fuzzer and the tests feed it bytes);
// the source's own stop token is the one that counts.
common::Result<Stats, AnalysisError> analyse_source(decode::Source& source,
                                                    std::span<const decode::Interval> intervals,
                                                    const Segments& segments,
                                                    decode::Deadline deadline);

}  // namespace analysis
