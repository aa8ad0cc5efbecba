#pragma once

// Blocking file accesses counted per volume (a mounted drive or a network
// share), so a drive that stops answering holds at most 64 pool threads.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace analysis::cache {

inline constexpr std::size_t max_accesses_per_volume = 64;

// "/Volumes/name", "/Network/a/b", "/net/host", or "/" for every other path.
std::string volume_of(const std::string& path);

// Running accesses per volume. Shared by the cache and every guard it hands
// out; any thread may start or end a guard.
class InFlight : public std::enable_shared_from_this<InFlight> {
 public:
  // Counts one access on `volume` for as long as the guard lives.
  class Guard {
   public:
    Guard(std::shared_ptr<InFlight> owner, std::string volume)
        : owner_(std::move(owner)), volume_(std::move(volume)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    std::shared_ptr<InFlight> owner_;
    std::string volume_;
  };

  // Nothing when the volume already has 64 accesses running.
  std::shared_ptr<Guard> start(const std::string& volume);
  std::size_t running(const std::string& volume) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;  // guarded by mutex_; no zero entries
};

}  // namespace analysis::cache
