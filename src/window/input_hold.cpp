#include "window/input_hold.hpp"

namespace window {

InputHold::Verdict InputHold::arrived(Kind kind, Clock::time_point now) {
  if (holding()) {
    held_.push_back(kind);
    return Verdict::Hold;
  }
  if (kind == Kind::Press && keys_may_wait()) {
    held_.push_back(kind);
    until_ = now + kInputHoldBound;
    awaited_ = sent_ + 1;
    return Verdict::HoldBehindFence;
  }
  if (kind == Kind::Key) unfenced_keys_ = true;
  return Verdict::Pass;
}

void InputHold::fence_sent() {
  ++sent_;
  unfenced_keys_ = false;
}

InputHold::Release InputHold::fence_passed(Clock::time_point now) {
  if (passed_ < sent_) ++passed_;  // an answer for a fence never sent is no answer
  if (!holding() || passed_ < awaited_) return {};
  return release_front(now);
}

InputHold::Release InputHold::bound_over(Clock::time_point now) {
  if (!holding() || now < until_) return {};
  // The answers still missing are given up on: later clicks do not wait for them.
  passed_ = sent_;
  return release_front(now);
}

InputHold::Release InputHold::let_all_go() {
  Release release{held_.size(), false};
  for (Kind kind : held_) {
    if (kind == Kind::Key) unfenced_keys_ = true;
  }
  held_.clear();
  return release;
}

InputHold::Release InputHold::page_replaced() {
  passed_ = sent_;
  return let_all_go();
}

InputHold::Release InputHold::release_front(Clock::time_point now) {
  // Up to the first press behind a key let go with it: that key goes into
  // the view's queue, which the press would overtake.
  std::size_t count = 0;
  bool key_let_go = false;
  for (; count < held_.size(); ++count) {
    if (held_[count] == Kind::Press && key_let_go) break;
    if (held_[count] == Kind::Key) key_let_go = true;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  if (key_let_go) unfenced_keys_ = true;
  if (!holding()) return {count, false};
  until_ = now + kInputHoldBound;
  awaited_ = sent_ + 1;
  return {count, true};
}

}  // namespace window
