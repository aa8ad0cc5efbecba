#pragma once

// The turn table: what the service client knows of each question's turn,
// keyed by the page's turn id. The completion round writes it, the turn-event
// producer reads it, consent withdrawal and deletion of shared conversations
// mark it, sign-in, sign-out and deletion empty it. Held in memory only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace proxy {

struct Turn {
  std::string member_id;    // the account that asked
  std::uint64_t epoch = 0;  // the consent epoch of the turn's latest reply, 0 until known
  bool capture = false;     // the service keeps this turn's events
  bool withdrawn = false;   // sharing was withdrawn while the turn was known; capture stays false
  bool operator==(const Turn&) const = default;
};

class TurnTable {
 public:
  static constexpr std::size_t kCapacity = 100;

  // The completion round's first step for a turn: a turn id not yet held is
  // added for the member (the table is emptied first when it already holds
  // 100 turns); an entry already present is kept as it is.
  void enter(const std::string& turn_id, const std::string& member_id);

  // After a completion reply: capture becomes true only when the reply said
  // so and the turn is not withdrawn; the epoch is taken in any case. False
  // when the turn's entry is gone (the table was emptied meanwhile).
  bool record_reply(const std::string& turn_id, bool capture, std::uint64_t epoch);

  // Sharing withdrawn or shared conversations deleted: every turn, whoever's.
  void mark_all_withdrawn();
  void clear() { turns_.clear(); }

  std::optional<Turn> find(const std::string& turn_id) const;
  std::size_t size() const { return turns_.size(); }

 private:
  // At most 100 short keys from this process's own page: a keyed hash
  // against chosen collisions buys nothing here.
  std::unordered_map<std::string, Turn> turns_;
};

}  // namespace proxy
