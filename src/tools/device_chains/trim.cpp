/*
 * Cuts the device lists of a chain map to a byte budget and keeps each cut track's paging fields
 * in step.
 */
#include "tools/device_chains/trim.hpp"

#include "tools/trim.hpp"

namespace tools::device_chains {

bool trim_for_model(ChainMap& map) {
  bool cut = false;
  trim_inner_lists(
      map, &TrackChain::devices,
      [&cut](TrackChain& chain, std::vector<std::string>& devices, ByteBudget& budget) {
        const std::size_t kept = count_fitting(devices, budget);
        // An uncut track returns early, which preserves a next_device_offset that was already set.
        if (kept == devices.size()) return;
        chain.next_device_offset = chain.device_offset + kept;
        chain.truncated = true;
        keep_first(devices, kept);
        keep_first(chain.flags, kept);
        cut = true;
      });
  return cut;
}

}  // namespace tools::device_chains
