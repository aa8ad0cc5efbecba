/*
 * Counts the bytes of outstanding charges against a limit, in a State that the budget and its
 * charges share under one mutex. A Charge adds to or gives back its own part, and the State calls
 * give_back once a burst has drained to zero.
 */
#include "window/message_budget.hpp"

#include <algorithm>
#include <utility>

namespace window {

MessageBudget::MessageBudget(std::size_t limit, std::function<void()> give_back,
                             std::size_t give_back_above)
    : state_(std::make_shared<State>(limit, std::move(give_back), give_back_above)) {}

std::optional<MessageBudget::Charge> MessageBudget::charge(std::size_t bytes) {
  {
    std::lock_guard lock(state_->mutex);
    // Subtracting from the limit keeps a huge `bytes` from overflowing a sum, and the min keeps
    // the difference from wrapping when pending is past the limit. With limit 100 and pending 75,
    // 25 is admitted and 26 refused.
    if (state_->pending > 0 && bytes > state_->limit - std::min(state_->limit, state_->pending)) {
      return std::nullopt;
    }
    state_->pending += bytes;
    state_->peak = std::max(state_->peak, state_->pending);
  }
  return Charge(state_, bytes);
}

std::size_t MessageBudget::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending;
}

std::size_t MessageBudget::limit() const {
  return state_->limit;
}

void MessageBudget::State::add(std::size_t bytes) {
  std::lock_guard lock(mutex);
  pending += bytes;
  peak = std::max(peak, pending);
}

void MessageBudget::State::remove(std::size_t bytes) {
  bool drained_burst = false;
  {
    std::lock_guard lock(mutex);
    pending -= std::min(pending, bytes);
    if (pending == 0 && peak > give_back_above) {
      peak = 0;
      drained_burst = true;
    }
  }
  // Outside the lock: giving memory back can take a while.
  if (drained_burst && give_back) give_back();
}

MessageBudget::Charge::Charge(Charge&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

MessageBudget::Charge& MessageBudget::Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MessageBudget::Charge::grow_to(std::size_t bytes) {
  if (!state_ || bytes <= bytes_) return;
  state_->add(bytes - bytes_);
  bytes_ = bytes;
}

void MessageBudget::Charge::release() {
  if (!state_) return;
  // The local pointer keeps the State alive through remove, and the emptied state_ makes a second
  // release return early.
  auto state = std::move(state_);
  state->remove(std::exchange(bytes_, 0));
}

}  // namespace window
