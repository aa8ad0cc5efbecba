/*
 * Runs the decoded samples of a region through a set of meters in one pass and gathers their
 * results into one Stats. The path version opens a source and hands it to the source version,
 * which does the work. That one may first decode a little sound before the region to prepare the
 * spectrum, then streams the region, and finishes the meters only if the stream succeeded, no stop
 * was requested and at least one frame arrived.
 */
#include "analysis/analyse.hpp"

#include "analysis/levels.hpp"
#include "analysis/pitch.hpp"
#include "analysis/saturating.hpp"

namespace analysis {

using common::err;
using common::Result;

Result<Stats, AnalysisError> analyse(const std::string& path,
                                     std::span<const decode::Interval> intervals,
                                     const Segments& segments, decode::Deadline deadline,
                                     std::stop_token stop) {
  auto source = decode::Source::open(path, deadline, std::move(stop));
  if (!source) return err(source.error());
  return analyse_source(*source, intervals, segments, deadline);
}

Result<Stats, AnalysisError> analyse_source(decode::Source& source,
                                            std::span<const decode::Interval> intervals,
                                            const Segments& segments, decode::Deadline deadline) {
  const std::uint32_t rate = source.sample_rate();
  const std::uint64_t channels = source.channels();
  levels::Levels level_meter(rate, channels, segments);
  frequency::Spectrum spectrum(rate, channels, segments);
  std::optional<Stereo> stereo;
  // With any other channel count the meter stays empty and the result keeps its default,
  // Reason::mono_file.
  if (channels == 2) stereo.emplace(rate);
  pitch::PitchTracker pitch_tracker(rate);

  // The onset transform compares the region's first frame with the sound
  // just before it, so that a region starting on a sustained note does not
  // count its first frame as an onset.
  if (!intervals.empty() && intervals.front().start > 0) {
    const std::uint64_t start = intervals.front().start;
    // The saturating subtraction cuts the pre-roll at the file's start: a region starting at frame
    // 100 gets [0, 100), not a wrapped start.
    const decode::Interval pre_roll{sat_sub(start, spectrum.onset_frame_size()), start};
    std::vector<float> collected;
    auto streamed =
        source.stream(std::span(&pre_roll, 1), deadline, [&](std::span<const float> chunk) {
          collected.insert(collected.end(), chunk.begin(), chunk.end());
        });
    if (!streamed) return err(streamed.error());
    // The pre-roll goes only to the spectrum and before its first push, so it enters no level,
    // pitch or duration.
    spectrum.prime(collected);
  }

  // Each measure looks at the stop before it takes the block: at quit a long
  // block goes no further, and the decoder ends at its next packet.
  const auto stopped = [&source] { return source.stop_requested(); };
  auto delivered = source.stream(intervals, deadline, [&](std::span<const float> chunk) {
    if (stopped()) return;
    level_meter.push(chunk);
    if (stopped()) return;
    spectrum.push(chunk);
    if (stopped()) return;
    if (stereo) stereo->push(chunk);
    if (stopped()) return;
    pitch_tracker.push(chunk, channels);
  });
  if (!delivered) return err(delivered.error());
  // A stop inside the callback leaves some meters a block behind the others, even if the stream
  // reports success, so such results are dropped here.
  if (stopped()) return err(AnalysisError::analysis_failed);
  // No frames arrived, so one frame at the file's start is tried. If it decodes, the region lies
  // past the end or is empty; if not, the file yields no sound at all. Returning here also keeps
  // seconds above zero for the division below.
  if (*delivered == 0) {
    const decode::Interval probe{0, 1};
    auto found = source.stream(std::span(&probe, 1), deadline, [](std::span<const float>) {});
    if (!found) return err(found.error());
    return err(*found > 0 ? AnalysisError::file_shorter_than_region : AnalysisError::decode_failed);
  }

  frequency::SpectrumStats spectral = spectrum.finish();
  Stats stats;
  // The spectrum has to finish first, because the level meter is told whether the region holds
  // exactly one onset. The assignment fills only the base part of Stats.
  static_cast<levels::LevelStats&>(stats) = std::move(level_meter).finish(spectral.onsets == 1);
  stats.sample_rate = rate;
  stats.channels = channels;
  stats.seconds = static_cast<double>(*delivered) / static_cast<double>(rate);
  // Requested less delivered: 5000 frames asked and 3000 received give 2000.
  stats.frames_short = sat_sub(decode::region_length(intervals), *delivered);
  stats.band_shares = spectral.band_shares;
  stats.centroid_hz = spectral.centroid_hz;
  stats.onsets = spectral.onsets;
  stats.onsets_per_second =
      Measure::number(static_cast<double>(spectral.onsets) / stats.seconds, Reason::silent);
  if (stereo) stats.stereo = stereo->finish();
  stats.pitch = std::move(pitch_tracker).finish();
  stats.profile_centroid_hz = std::move(spectral.profile_centroid_hz);
  return stats;
}

}  // namespace analysis
