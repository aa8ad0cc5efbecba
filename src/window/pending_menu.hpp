#pragma once

// The header's menu between the page's request and its opening: it opens
// only once the right button is let go, and a producer who presses Escape
// meanwhile means to close it, as Escape closes an open menu. Without this
// the Escape went on to the page, which folded the card into its bubble, and
// the menu then opened where the card had been.

#include <cstdint>

namespace window {

// Main thread only.
class PendingMenu {
 public:
  // A new request; it replaces any still waiting. Answers its ticket.
  std::uint64_t request() {
    waiting_ = ++last_;
    return waiting_;
  }
  // Whether the request of `ticket` is still waiting; if so it is no longer,
  // and the caller opens the menu.
  bool take(std::uint64_t ticket) {
    if (ticket == 0 || ticket != waiting_) return false;
    waiting_ = 0;
    return true;
  }
  // Drops the waiting request. True when there was one: the key that
  // cancelled it is used up and goes no further.
  bool cancel() {
    const bool was_waiting = waiting_ != 0;
    waiting_ = 0;
    return was_waiting;
  }
  bool waiting() const { return waiting_ != 0; }

 private:
  std::uint64_t last_ = 0;
  std::uint64_t waiting_ = 0;  // 0: none
};

}  // namespace window
