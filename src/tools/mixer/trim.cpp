/*
 * Keeps the longest leading run of tracks that fits in the budget left over by the rest of the
 * map.
 */
#include "tools/mixer/trim.hpp"

#include <utility>
#include <vector>

#include "tools/trim.hpp"

namespace tools::mixer {

std::optional<std::int64_t> trim_for_model(MixerMap& map) {
  // Taken out before measuring, so `record_size` charges only the returns and the master.
  std::vector<TrackMix> tracks = std::exchange(map.tracks, {});
  ByteBudget budget(model_budget(record_size(map)));
  const std::size_t kept = count_fitting(tracks, budget);
  std::optional<std::int64_t> first_left_out;
  if (kept < tracks.size()) first_left_out = tracks[kept].track;
  keep_first(tracks, kept);
  map.tracks = std::move(tracks);
  return first_left_out;
}

}  // namespace tools::mixer
