/*
 * Decides each step of a quit from one state, which only request and begin_leaving change and
 * which never returns to No. The other calls read that state and answer a step for the caller to
 * carry out. An answer of Leave changes nothing by itself: until begin_leaving is called, later
 * events can answer Leave again.
 */
#include "window/quit_road.hpp"

#include <algorithm>

namespace window {

std::string quit_payload(bool keys_fenced) {
  return std::string(R"({"keysFenced":)") + (keys_fenced ? "true" : "false") +
         R"(,"keysQuietMs":)" + std::to_string(kQuitKeysQuiet.count()) + R"(,"keysWithinMs":)" +
         std::to_string(kQuitKeysWithin.count()) + "}";
}

QuitRoad::Step QuitRoad::page_replaced() {
  page_listens_ = false;
  return state_ == State::WaitingForPage ? Step::Leave : Step::Nothing;
}

QuitRoad::Step QuitRoad::request(bool set_up, Clock::time_point now) {
  if (state_ != State::No) return Step::Nothing;
  state_ = State::WaitingForPage;
  asked_at_ = now;
  last_word_at_ = now;
  // Without the services or a page that has spoken, nobody would answer.
  return set_up && page_listens_ ? Step::TellPageAndWait : Step::Leave;
}

void QuitRoad::page_waiting(Clock::time_point now) {
  // Taking the later time keeps a word that arrives out of order from shortening the wait.
  if (state_ == State::WaitingForPage) last_word_at_ = std::max(last_word_at_, now);
}

QuitRoad::Step QuitRoad::page_ready() {
  return state_ == State::WaitingForPage ? Step::Leave : Step::Nothing;
}

QuitRoad::Step QuitRoad::page_wait_over(Clock::time_point now) {
  if (state_ != State::WaitingForPage) return Step::Nothing;
  return now >= wait_ends_at() ? Step::Leave : Step::KeepWaiting;
}

QuitRoad::Clock::time_point QuitRoad::wait_ends_at() const {
  // A last word 6 s after the quit ends the wait at 19 s; one at 58 s would give 71 s, so the 60 s
  // bound wins.
  return std::min(last_word_at_ + kPageQuitWait, asked_at_ + kPageQuitBound);
}

QuitRoad::Step QuitRoad::page_process_ended() {
  switch (state_) {
    case State::No:
      // The page loaded again speaks again before a quit waits for it.
      page_listens_ = false;
      return Step::ReloadPage;
    case State::WaitingForPage:
      return Step::Leave;
    case State::Leaving:
      break;
  }
  return Step::Nothing;
}

bool QuitRoad::begin_leaving() {
  // Several events may each lead to Leave, so only the first caller gets true.
  if (state_ == State::Leaving) return false;
  state_ = State::Leaving;
  return true;
}

}  // namespace window
