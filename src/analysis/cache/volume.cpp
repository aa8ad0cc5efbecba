/*
 * Maps a path to the volume it counts against, and keeps the number of running accesses per
 * volume, raised by start() and lowered when the guard it returned is destroyed.
 */
#include "analysis/cache/volume.hpp"

#include <filesystem>
#include <vector>

namespace analysis::cache {

std::string volume_of(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return "/";
  std::vector<std::string> parts;
  for (const auto& part : p) parts.push_back(part.string());
  // parts[0] is the root "/".
  std::size_t length = 0;
  if (parts.size() > 1 && parts[1] == "Volumes") length = 3;
  if (parts.size() > 1 && parts[1] == "Network") length = 4;
  if (parts.size() > 1 && parts[1] == "net") length = 3;
  if (length == 0 || parts.size() < length) return "/";
  std::string volume;
  // For "/Network/Servers/host/x.wav" the length is 4, so parts 1 to 3 give
  // "/Network/Servers/host".
  for (std::size_t i = 1; i < length; ++i) volume += "/" + parts[i];
  return volume;
}

InFlight::Guard::~Guard() {
  std::lock_guard lock(owner_->mutex_);
  auto found = owner_->counts_.find(volume_);
  // The last guard of a volume removes its entry, so the map does not grow with volumes no longer
  // in use.
  if (found != owner_->counts_.end() && --found->second == 0) owner_->counts_.erase(found);
}

std::shared_ptr<InFlight::Guard> InFlight::start(const std::string& volume) {
  {
    std::lock_guard lock(mutex_);
    std::size_t& count = counts_[volume];
    // A refusal leaves the count untouched, and no guard exists that would lower it.
    if (count >= max_accesses_per_volume) return nullptr;
    ++count;
  }
  return std::make_shared<Guard>(shared_from_this(), volume);
}

std::size_t InFlight::running(const std::string& volume) const {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(volume);
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace analysis::cache
