#pragma once

// The self-update state, one per process: the channel followed, the release
// the last check found and the package bytes downloaded for it.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "updates/channel.hpp"
#include "updates/release.hpp"

namespace updates {

struct UpdateState {
  std::optional<Release> found;
  // Only while `found` is present, and fetched for a release with the same
  // package as `found`.
  std::optional<std::string> downloaded;
  Channel channel = Channel::Stable;
};

class Updates;

// Held for a whole update command, across its network waits. Commands only
// ever try to take it; a second command fails at once.
class UpdateLock {
 public:
  UpdateLock(UpdateLock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock();
  // Keeps the lock held for the rest of the process (an install restarts it).
  void keep() { owner_ = nullptr; }

 private:
  friend class Updates;
  explicit UpdateLock(Updates* owner) : owner_(owner) {}
  Updates* owner_;
};

class Updates {
 public:
  // Reads the channel from "updates.json" in `config_dir`. Never fails:
  // without a readable choice the channel is stable.
  static std::shared_ptr<Updates> load(std::filesystem::path config_dir);

  const std::filesystem::path& config_dir() const { return config_dir_; }

  // None while another update command holds the lock.
  std::optional<UpdateLock> try_lock();

  // The state; read or changed only by the holder of the update lock.
  UpdateState& state() { return state_; }
  const UpdateState& state() const { return state_; }

 private:
  friend class UpdateLock;
  Updates(std::filesystem::path config_dir, Channel channel) : config_dir_(std::move(config_dir)) {
    state_.channel = channel;
  }

  const std::filesystem::path config_dir_;
  std::atomic<bool> locked_{false};
  UpdateState state_;  // owned by whichever task holds `locked_`
};

// The channel that "updates.json" holds: stable unless the file is a JSON
// object whose "channel" (given once) is a valid channel.
Channel read_channel_file(const std::filesystem::path& file);

}  // namespace updates
