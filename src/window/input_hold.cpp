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
    return Verdict::HoldBehindFence;
  }
  if (kind == Kind::Key && presses_may_wait()) {
    held_.push_back(kind);
    until_ = now + kInputHoldBound;
    return Verdict::Hold;
  }
  if (kind == Kind::Key) unfenced_keys_ = true;
  if (kind == Kind::Press) ++presses_sent_;
  return Verdict::Pass;
}

void InputHold::fence_sent() {
  ++sent_;
  unfenced_keys_ = false;
}

InputHold::Release InputHold::fence_passed(Clock::time_point now) {
  if (passed_ < sent_) ++passed_;  // an answer for a fence never sent is no answer
  return holding() ? release_front(now) : Release{};
}

InputHold::Release InputHold::press_seen(Clock::time_point now) {
  if (presses_seen_ < presses_sent_) ++presses_seen_;
  return holding() ? release_front(now) : Release{};
}

InputHold::Release InputHold::bound_over(Clock::time_point now) {
  if (!holding() || now < until_) return {};
  give_up_answers();
  Release release = let_all_go();
  // What was just let go is not waited for either: the page did not answer.
  give_up_answers();
  return release;
}

InputHold::Release InputHold::let_all_go() {
  Release release{held_.size(), false};
  for (Kind kind : held_) {
    if (kind == Kind::Key) unfenced_keys_ = true;
    if (kind == Kind::Press) ++presses_sent_;
  }
  held_.clear();
  return release;
}

InputHold::Release InputHold::page_replaced() {
  give_up_answers();
  Release release = let_all_go();
  give_up_answers();
  return release;
}

void InputHold::give_up_answers() {
  passed_ = sent_;
  unfenced_keys_ = false;
  presses_seen_ = presses_sent_;
}

InputHold::Release InputHold::release_front(Clock::time_point now) {
  // Each event goes once what it must follow has reached the page: a press
  // after every key before it, a key after every press before it.
  std::size_t count = 0;
  for (; count < held_.size(); ++count) {
    const Kind kind = held_[count];
    if (kind == Kind::Press && keys_may_wait()) break;
    if (kind == Kind::Key && presses_may_wait()) break;
    if (kind == Kind::Key) unfenced_keys_ = true;
    if (kind == Kind::Press) ++presses_sent_;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  // A press now first waits for keys no fence is behind yet.
  const bool fence_again = holding() && held_.front() == Kind::Press && unfenced_keys_;
  if (count > 0 || fence_again) until_ = now + kInputHoldBound;
  return {count, fence_again};
}

}  // namespace window
