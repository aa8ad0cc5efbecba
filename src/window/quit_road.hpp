#pragma once

// The window's side of the one road out, whichever way the quit was asked
// for (the menu's Quit or its shortcut, the window's close, SIGTERM or
// SIGINT): the page is told and may save what it holds, then the window goes.
// The shell carries out each step; this object only decides them, so that
// every turn of the road is tested without a toolkit. (What comes after the
// window, the saves' 3 s and the watchdog's 10 s, is the application's.)

#include <chrono>
#include <string>

namespace window {

// The bounds of the wait for the page, all written here; the page gets its
// two in the quit event (quit_payload).
//
// Keys typed just before the quit may still be on their way to the page (the
// web view hands them over one at a time, each once the page has taken the
// one before). While they keep coming the page waits for them: it gives up
// once none has reached it for kQuitKeysQuiet. On two busy cores the page
// may take none for several seconds between bursts, so this is generous:
// the fence behind the keys, not this, is what ends the wait.
inline constexpr std::chrono::milliseconds kQuitKeysQuiet{10000};
// The window waits this long after the page's last word (the quit itself, or
// the page saying it still takes keys): the keys' quiet time, then a save of
// a large thread on a busy machine, which takes a second or more.
inline constexpr std::chrono::milliseconds kPageQuitWait{13000};
// And at most this long after the quit, however long keys keep coming (a key
// held down repeats for as long as it is held). Keys come only as fast as the
// page takes them, each once the page has handled the one before (the field's
// edit and its redraw): on a busy machine that is 5 to 20 a second, so 300
// keys typed ahead of a quit may take most of a minute. The page stops waiting for keys
// kPageSaveTime before the bound, so that its save still reaches the window. (The application's
// watchdog, 10 s, starts only once the window has gone.)
inline constexpr std::chrono::milliseconds kPageQuitBound{60000};
inline constexpr std::chrono::milliseconds kPageSaveTime = kPageQuitWait - kQuitKeysQuiet;
inline constexpr std::chrono::milliseconds kQuitKeysWithin = kPageQuitBound - kPageSaveTime;

// The quit event's payload: whether the fence key is behind the keys typed
// before the quit, and the page's two bounds on its wait for them.
std::string quit_payload(bool keys_fenced);

// Main thread only.
class QuitRoad {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { No, WaitingForPage, Leaving };
  // What the shell does next.
  enum class Step {
    Nothing,
    // Tell the page ("app://quit") and wait for it until wait_ends_at().
    TellPageAndWait,
    // The wait was put off by the page's word: wait until wait_ends_at().
    KeepWaiting,
    // The window goes, out of the handler that asked.
    Leave,
    // Load the page again (its process ended while no quit was on the way).
    ReloadPage,
  };

  // The page sent a message: it is up and listens for the quit.
  void page_spoke() { page_listens_ = true; }
  // A new document replaced the page (a reload, whether after a crash or
  // not): it listens once it has spoken. During the quit the page that was
  // told has gone, and nobody is left to answer.
  Step page_replaced();

  // A quit is asked for at `now`; `set_up` is whether the services behind
  // the page have started. A second request while quitting does nothing more.
  Step request(bool set_up, Clock::time_point now);
  // The page said at `now` that it still takes keys typed before the quit.
  void page_waiting(Clock::time_point now);
  // The page said it has saved (`quit_ready`).
  Step page_ready();
  // The wait's timer fired at `now`: Leave once wait_ends_at() has passed,
  // KeepWaiting when the page's word put it off.
  Step page_wait_over(Clock::time_point now);
  // kPageQuitWait after the page's last word, and at most kPageQuitBound
  // after the quit.
  Clock::time_point wait_ends_at() const;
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
  Clock::time_point asked_at_{};
  Clock::time_point last_word_at_{};
};

}  // namespace window
