#pragma once

// The window's side of the one road out, whichever way the quit was asked
// for (the menu's Quit or its shortcut, the window's close, SIGTERM or
// SIGINT): the page is told and may save what it holds, then the window goes.
// The shell carries out each step; this object only decides them, so that
// every turn of the road is tested without a toolkit. (What comes after the
// window, the saves' 3 s and the watchdog's 10 s, is the application's.)

#include <chrono>

namespace window {

// How long a quit waits for the page to save what it holds and answer with
// `quit_ready`. The page first waits (up to 5 s) for keys typed just before
// the quit to reach it (the web view hands them over one at a time), then for
// its set's save in flight and the latest one; a save of a large thread takes
// a second or more on a busy machine.
inline constexpr std::chrono::milliseconds kPageQuitWait{8000};

// Main thread only.
class QuitRoad {
 public:
  enum class State { No, WaitingForPage, Leaving };
  // What the shell does next.
  enum class Step {
    Nothing,
    // Tell the page ("app://quit") and wait at most kPageQuitWait for it.
    TellPageAndWait,
    // The window goes, out of the handler that asked.
    Leave,
    // Load the page again (its process ended while no quit was on the way).
    ReloadPage,
  };

  // The page sent a message: it is up and listens for the quit.
  void page_spoke() { page_listens_ = true; }

  // A quit is asked for; `set_up` is whether the services behind the page
  // have started. A second request while quitting does nothing more.
  Step request(bool set_up);
  // The page said it has saved (`quit_ready`).
  Step page_ready();
  // kPageQuitWait has passed without a word from the page.
  Step page_wait_over();
  // The page's process ended (it crashed, or a signal killed it). During a
  // quit nobody is left to answer, so the quit goes on at once.
  Step page_process_ended();

  // The window goes now. True only the first time.
  bool begin_leaving();

  State state() const { return state_; }
  bool quitting() const { return state_ != State::No; }

 private:
  State state_ = State::No;
  bool page_listens_ = false;
};

}  // namespace window
