/*
 * Reads the chosen update channel from disk and lets one holder at a time own the update lock.
 * load builds the shared Updates from the channel file, and a missing, oversized or malformed file
 * means Stable. try_lock sets an atomic flag that UpdateLock's destructor clears.
 */
#include "updates/updates.hpp"

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/json.hpp"

namespace updates {

namespace {
// {"channel":"stable"} and room for a person's spaces and line breaks.
constexpr std::size_t kMaxChannelFileBytes = 65'536;
}  // namespace

UpdateLock::~UpdateLock() {
  // The release store pairs with the acquire in try_lock, so the next holder sees what this one
  // wrote.
  if (owner_) owner_->locked_.store(false, std::memory_order_release);
}

std::optional<UpdateLock> Updates::try_lock() {
  bool expected = false;
  // Never waits: a second caller gets nullopt at once.
  if (!locked_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return std::nullopt;
  }
  return UpdateLock(this);
}

std::shared_ptr<Updates> Updates::load(std::filesystem::path config_dir) {
  // Read before `config_dir` is moved from below.
  const Channel channel = read_channel_file(config_dir / "updates.json");
  return std::shared_ptr<Updates>(new Updates(std::move(config_dir), channel));
}

Channel read_channel_file(const std::filesystem::path& file) {
  const common::FileRead read = common::read_file(file, kMaxChannelFileBytes);
  if (read.outcome != common::FileRead::Outcome::Read) return Channel::Stable;
  auto document = common::parse_strict(read.bytes);
  if (!document.ok() || !document->is_object()) return Channel::Stable;
  const auto entry = document->find("channel");
  if (entry == document->end()) return Channel::Stable;
  return read_channel(*entry).value_or(Channel::Stable);
}

}  // namespace updates
