#include "window/quit_road.hpp"

namespace window {

QuitRoad::Step QuitRoad::request(bool set_up) {
  if (state_ != State::No) return Step::Nothing;
  state_ = State::WaitingForPage;
  // Without the services or a page that has spoken, nobody would answer.
  return set_up && page_listens_ ? Step::TellPageAndWait : Step::Leave;
}

QuitRoad::Step QuitRoad::page_ready() {
  return state_ == State::WaitingForPage ? Step::Leave : Step::Nothing;
}

QuitRoad::Step QuitRoad::page_wait_over() {
  return state_ == State::WaitingForPage ? Step::Leave : Step::Nothing;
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
  if (state_ == State::Leaving) return false;
  state_ = State::Leaving;
  return true;
}

}  // namespace window
