/*
 * Runs InputHold through scripted sequences of input events and page answers, with no toolkit and
 * no waiting on a real clock. Each case is a list of turns. apply feeds one turn to the hold and
 * returns the verdict on an arriving event or the release an answer brings, and describe turns the
 * actual and the expected result into text for comparison. A case starts with a fresh InputHold
 * whose state carries over from turn to turn, so the order of turns matters.
 */
#include "window/input_hold.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace window {
namespace {

using Kind = InputHold::Kind;
using Verdict = InputHold::Verdict;
using Release = InputHold::Release;
using std::chrono::milliseconds;

// The events other than input, each standing for one InputHold method that apply calls. FenceSent
// is the one whose method returns nothing; the others return a Release.
enum class Event { FenceSent, FencePassed, PressSeen, BoundOver, LetAllGo, PageReplaced };

// One turn: an input event reaching the view and the verdict on it, or
// another event and what it lets go. `at` counts from the start.
struct Turn {
  // The alternative held here picks the call: a Kind goes to arrived, an Event to the method of
  // that event.
  std::variant<Kind, Event> what;
  // Must match `what`: a Verdict for a Kind, a Release for an Event. A mismatch fails the
  // comparison, since the two are described in different words.
  std::variant<Verdict, Release> expected;
  // A turn that leaves this out happens at kStart itself, even when the turn before it was later,
  // so time may step back within a case. A key held at 0 ms after a press held at 100 ms leaves
  // the bound at 5100 ms: nothing goes at 5099 ms, both go at 5100 ms.
  milliseconds at{0};
};

struct Case {
  std::string name;
  std::vector<Turn> turns;
};

// An hour past the clock's epoch, so that turn times lie well after the default time_point that
// InputHold starts its bound with.
const InputHold::Clock::time_point kStart{std::chrono::hours(1)};
const Release kNothing{0, false};

// Release has no equality operator, so results are compared as text, which also makes a failure
// readable. Both fields of a Release go into the text: {2, true} becomes "let 2 go, fence the
// rest".
std::string describe(const std::variant<Verdict, Release>& result) {
  if (const auto* verdict = std::get_if<Verdict>(&result)) {
    switch (*verdict) {
      case Verdict::Pass:
        return "pass";
      case Verdict::Hold:
        return "hold";
      case Verdict::HoldBehindFence:
        return "hold behind a fence";
    }
  }
  const auto& release = std::get<Release>(result);
  return "let " + std::to_string(release.count) + " go" +
         (release.fence_again ? ", fence the rest" : "");
}

// Time reaches only arrived, fence_passed, press_seen and bound_over; for the other events `at`
// has no effect.
std::variant<Verdict, Release> apply(InputHold& hold, const Turn& turn) {
  const auto at = kStart + turn.at;
  if (const auto* kind = std::get_if<Kind>(&turn.what)) return hold.arrived(*kind, at);
  switch (std::get<Event>(turn.what)) {
    case Event::FenceSent:
      hold.fence_sent();
      // fence_sent returns nothing, so a FenceSent turn has to expect kNothing. The hold never
      // sends a fence itself: the table plays the view's part with a FenceSent turn after a
      // verdict or release that asks for one.
      return kNothing;
    case Event::FencePassed:
      return hold.fence_passed(at);
    case Event::PressSeen:
      return hold.press_seen(at);
    case Event::BoundOver:
      return hold.bound_over(at);
    case Event::LetAllGo:
      return hold.let_all_go();
    case Event::PageReplaced:
      return hold.page_replaced();
  }
  return kNothing;
}

// Fences are matched by count. In the case with a quit's fence two are sent, so the first
// FencePassed leaves one outstanding and frees nothing, and the second frees the click. A third,
// with none outstanding, must change nothing, and the next press passes.
TEST(InputHold, KeepsClicksAndKeysInTheirOrder) {
  // The case of clicks and keys taking turns holds seven events: press, pointer, key, pointer,
  // press, pointer, key. The fence frees two and stops at the key, whose press is not yet seen.
  // That press being seen frees the key and a pointer event, then stops at the second press, which
  // now needs a fence behind the key just let go. The next fence frees two more and the last press
  // seen frees the final key: 2 + 2 + 2 + 1 = 7.
  const std::vector<Case> cases = {
      {"a click with no key before it goes at once, and so does a key once the page saw it",
       {{Kind::Pointer, Verdict::Pass},
        {Kind::Press, Verdict::Pass},
        {Kind::Pointer, Verdict::Pass},
        {Event::PressSeen, kNothing},
        {Kind::Key, Verdict::Pass},
        {Kind::Key, Verdict::Pass}}},
      {"keys right after a click wait until the page saw its press, then go in order",
       {{Kind::Press, Verdict::Pass},
        {Kind::Pointer, Verdict::Pass},
        {Kind::Key, Verdict::Hold},
        {Kind::Key, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Event::FencePassed, kNothing},
        {Event::PressSeen, Release{3, false}},
        {Kind::Key, Verdict::Pass}}},
      {"a click after keys waits for the fence behind them, a key after it for its press",
       {{Kind::Key, Verdict::Pass},
        {Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Key, Verdict::Hold},
        {Event::FencePassed, Release{3, false}},
        {Event::PressSeen, Release{1, false}},
        // The key let go is in the view's queue: the next click waits again.
        {Kind::Press, Verdict::HoldBehindFence}}},
      {"once the page saw the fence, a click goes at once",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Event::FencePassed, Release{2, false}},
        {Kind::Press, Verdict::Pass},
        {Kind::Pointer, Verdict::Pass},
        {Kind::Key, Verdict::Hold},
        {Event::PressSeen, kNothing},
        {Event::PressSeen, Release{1, false}}}},
      {"a click waits for its own fence, not for one sent before it (a quit's)",
       {{Kind::Key, Verdict::Pass},
        {Event::FenceSent, kNothing},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Event::FencePassed, kNothing},
        {Event::FencePassed, Release{1, false}},
        {Event::FencePassed, kNothing},
        {Kind::Press, Verdict::Pass}}},
      {"clicks and keys taking turns each wait for what came before them",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Key, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Press, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Key, Verdict::Hold},
        {Event::FencePassed, Release{2, false}, milliseconds(300)},
        {Event::PressSeen, Release{2, true}, milliseconds(350)},
        {Event::FenceSent, kNothing},
        // The bound counts from the last event let go.
        {Event::BoundOver, kNothing, milliseconds(350) + kInputHoldBound - milliseconds(1)},
        {Event::FencePassed, Release{2, false}, milliseconds(400)},
        {Event::PressSeen, Release{1, false}, milliseconds(450)}}},
      {"a page that never answers gets everything held at the bound, and later input does not wait",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence, milliseconds(100)},
        {Event::FenceSent, kNothing, milliseconds(100)},
        {Kind::Key, Verdict::Hold},
        {Event::BoundOver, kNothing, milliseconds(100) + kInputHoldBound - milliseconds(1)},
        {Event::BoundOver, Release{2, false}, milliseconds(100) + kInputHoldBound},
        {Event::BoundOver, kNothing, milliseconds(200) + kInputHoldBound},
        {Kind::Press, Verdict::Pass},
        {Event::PressSeen, kNothing},
        // Its late answer changes nothing.
        {Event::FencePassed, kNothing},
        {Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence}}},
      {"a press the page never tells of holds the keys after it up to the bound",
       {{Kind::Press, Verdict::Pass},
        {Kind::Key, Verdict::Hold, milliseconds(10)},
        {Event::BoundOver, kNothing, milliseconds(10) + kInputHoldBound - milliseconds(1)},
        {Event::BoundOver, Release{1, false}, milliseconds(10) + kInputHoldBound},
        {Kind::Key, Verdict::Pass}}},
      {"a quit lets everything go at once; the keys among it are waited for again",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Key, Verdict::Hold},
        {Kind::Press, Verdict::Hold},
        {Event::LetAllGo, Release{3, false}},
        {Event::LetAllGo, kNothing},
        {Event::FencePassed, kNothing},
        {Kind::Press, Verdict::HoldBehindFence}}},
      {"a new page lets everything go and waits for no answer from the old one",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Event::PageReplaced, Release{2, false}},
        {Kind::Key, Verdict::Pass},
        {Event::FenceSent, kNothing},
        {Event::FencePassed, kNothing},
        {Kind::Press, Verdict::Pass}}},
  };
  for (const Case& test : cases) {
    InputHold hold;
    for (std::size_t i = 0; i < test.turns.size(); ++i) {
      const auto got = apply(hold, test.turns[i]);
      // EXPECT lets the remaining turns run after a failure. Since they share the same hold, later
      // failures in a case may only follow from its first one, so start with the lowest turn
      // number, counted from 1.
      EXPECT_EQ(describe(got), describe(test.turns[i].expected)) << test.name << ", turn " << i + 1;
    }
  }
}

}  // namespace
}  // namespace window
