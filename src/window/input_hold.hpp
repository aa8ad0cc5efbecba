#pragma once

// The order of the producer's keys and clicks on their way to the page. The
// web view hands keys to the page one at a time, each once the page has
// handled the one before, while a button press goes to the page at once: a
// click that comes while typed keys still wait in the view's queue would
// overtake them, and the keys would land where the click put the caret.
//
// So a press that comes while keys may still wait is held, with every pointer
// event and key after it, and the view puts its fence key behind the waiting
// keys; once the page says the fence has come, the held events go to the view
// in the order they came. The other way round too: a press may wait in the
// view behind pointer motion the page has not yet handled, while a key typed
// right after it goes on, and would reach the page before the click moved the
// focus into the field (the key was lost). So a key that comes while a press
// sent to the page has not been seen there is held, with what comes after it,
// until the page says it has seen every press. A page that never answers
// delays them by kInputHoldBound at most, never drops them. The toolkit's
// part is in gtk/web_view.cpp; this is the rule alone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace window {

// The longest a click waits for the keys before it: far more than a page
// takes for a burst of typed keys on a busy machine, short enough that a
// page that hangs does not keep a click for good.
inline constexpr std::chrono::milliseconds kInputHoldBound{5000};

class InputHold {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Kind {
    Press,    // a press of a button the page sees (1 to 3), a single one (not the
              // toolkit's double-click extra)
    Pointer,  // any other button or motion event
    Key,      // a key's press or release
  };
  enum class Verdict {
    Pass,             // to the view now
    Hold,             // kept, behind the events held before it
    HoldBehindFence,  // kept; the view puts a fence behind its keys now
  };
  // How many of the held events go to the view now, from the oldest; when
  // `fence_again`, the rest wait behind a fence the view puts behind the keys
  // just let go (a press held after keys must not overtake them either).
  struct Release {
    std::size_t count = 0;
    bool fence_again = false;
  };

  // An event of `kind` reached the view at `now` from the producer.
  Verdict arrived(Kind kind, Clock::time_point now);
  // The view took a fence behind its keys (for the hold or anyone else).
  void fence_sent();
  // The page saw a fence (they come in the order they were sent).
  Release fence_passed(Clock::time_point now);
  // The page saw a press (they come in the order they were sent).
  Release press_seen(Clock::time_point now);
  // The hold's bound, when it has come: no answer is waited for any longer.
  Release bound_over(Clock::time_point now);
  // Everything held goes now (a quit's own fence must come behind it all).
  Release let_all_go();
  // A new document or process took the page's place: no answer will come
  // for the fences sent to the old one.
  Release page_replaced();

  bool holding() const { return !held_.empty(); }
  // When bound_over lets the held events go (only while holding).
  Clock::time_point held_until() const { return until_; }

 private:
  bool keys_may_wait() const { return unfenced_keys_ || passed_ < sent_; }
  bool presses_may_wait() const { return presses_seen_ < presses_sent_; }
  Release release_front(Clock::time_point now);
  // No answer is waited for any longer.
  void give_up_answers();

  // Main thread only (the view's).
  std::deque<Kind> held_;
  bool unfenced_keys_ = false;      // a key went to the view since the last fence
  std::uint64_t sent_ = 0;          // fences the view took
  std::uint64_t passed_ = 0;        // of them, those the page said it saw
  std::uint64_t presses_sent_ = 0;  // presses let through to the view
  std::uint64_t presses_seen_ = 0;  // of them, those the page said it saw
  Clock::time_point until_{};
};

}  // namespace window
