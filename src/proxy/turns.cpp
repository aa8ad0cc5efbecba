/*
 * Keeps each turn's state in a hash map: an entry starts uncaptured at epoch 0, replies update it,
 * and withdrawal marks it.
 */
#include "proxy/turns.hpp"

namespace proxy {

void TurnTable::enter(const std::string& turn_id, const std::string& member_id) {
  if (turns_.contains(turn_id)) return;
  // Tested after the duplicate check: re-entering a held turn at 100 entries empties nothing, the
  // 101st distinct id does.
  if (turns_.size() >= kCapacity) turns_.clear();
  turns_.emplace(turn_id, Turn{member_id, 0, false, false});
}

bool TurnTable::record_reply(const std::string& turn_id, bool capture, std::uint64_t epoch) {
  auto found = turns_.find(turn_id);
  if (found == turns_.end()) return false;
  Turn& turn = found->second;
  turn.capture = capture && !turn.withdrawn;
  turn.epoch = epoch;
  return true;
}

void TurnTable::mark_all_withdrawn() {
  for (auto& [id, turn] : turns_) {
    turn.capture = false;
    turn.withdrawn = true;
  }
}

std::optional<Turn> TurnTable::find(const std::string& turn_id) const {
  auto found = turns_.find(turn_id);
  if (found == turns_.end()) return std::nullopt;
  return found->second;
}

}  // namespace proxy
