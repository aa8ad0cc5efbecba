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

enum class Event { FenceSent, FencePassed, BoundOver, LetAllGo, PageReplaced };

// One turn: an input event reaching the view and the verdict on it, or
// another event and what it lets go. `at` counts from the start.
struct Turn {
  std::variant<Kind, Event> what;
  std::variant<Verdict, Release> expected;
  milliseconds at{0};
};

struct Case {
  std::string name;
  std::vector<Turn> turns;
};

const InputHold::Clock::time_point kStart{std::chrono::hours(1)};
const Release kNothing{0, false};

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

std::variant<Verdict, Release> apply(InputHold& hold, const Turn& turn) {
  const auto at = kStart + turn.at;
  if (const auto* kind = std::get_if<Kind>(&turn.what)) return hold.arrived(*kind, at);
  switch (std::get<Event>(turn.what)) {
    case Event::FenceSent:
      hold.fence_sent();
      return kNothing;
    case Event::FencePassed:
      return hold.fence_passed(at);
    case Event::BoundOver:
      return hold.bound_over(at);
    case Event::LetAllGo:
      return hold.let_all_go();
    case Event::PageReplaced:
      return hold.page_replaced();
  }
  return kNothing;
}

TEST(InputHold, KeepsClicksAndKeysInTheirOrder) {
  const milliseconds bound = kInputHoldBound;
  const std::vector<Case> cases = {
      {"a click with no key before it goes at once",
       {{Kind::Pointer, Verdict::Pass},
        {Kind::Press, Verdict::Pass},
        {Kind::Pointer, Verdict::Pass},
        {Kind::Key, Verdict::Pass}}},
      {"a click after keys waits for the fence behind them, then goes with what came after it",
       {{Kind::Key, Verdict::Pass},
        {Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Key, Verdict::Hold},
        {Event::FencePassed, Release{4, false}},
        // The key let go is in the view's queue: the next click waits again.
        {Kind::Press, Verdict::HoldBehindFence}}},
      {"once the page saw the fence, a click goes at once",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Event::FencePassed, Release{2, false}},
        {Kind::Press, Verdict::Pass},
        {Kind::Pointer, Verdict::Pass}}},
      {"a click waits for its own fence, not for one sent before it (a quit's)",
       {{Kind::Key, Verdict::Pass},
        {Event::FenceSent, kNothing},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        // The quit's fence: not the one the click waits for.
        {Event::FencePassed, kNothing},
        {Event::FencePassed, Release{1, false}},
        {Event::FencePassed, kNothing},
        {Kind::Press, Verdict::Pass}}},
      {"a second click behind keys let go with the first waits for a fence of its own",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence},
        {Event::FenceSent, kNothing},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Key, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Kind::Press, Verdict::Hold},
        {Kind::Pointer, Verdict::Hold},
        {Event::FencePassed, Release{4, true}, milliseconds(300)},
        {Event::FenceSent, kNothing},
        {Kind::Key, Verdict::Hold},
        // The new fence's bound counts from when it was sent.
        {Event::BoundOver, kNothing, milliseconds(300) + bound - milliseconds(1)},
        {Event::FencePassed, Release{3, false}, milliseconds(400)}}},
      {"a page that never answers gets the click at the bound, and later clicks do not wait",
       {{Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence, milliseconds(100)},
        {Event::FenceSent, kNothing, milliseconds(100)},
        {Kind::Pointer, Verdict::Hold},
        {Event::BoundOver, kNothing, milliseconds(100) + bound - milliseconds(1)},
        {Event::BoundOver, Release{2, false}, milliseconds(100) + bound},
        {Event::BoundOver, kNothing, milliseconds(200) + bound},
        {Kind::Press, Verdict::Pass},
        // Its late answer changes nothing.
        {Event::FencePassed, kNothing},
        {Kind::Key, Verdict::Pass},
        {Kind::Press, Verdict::HoldBehindFence}}},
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
        {Kind::Press, Verdict::Pass}}},
  };
  for (const Case& test : cases) {
    InputHold hold;
    for (std::size_t i = 0; i < test.turns.size(); ++i) {
      const auto got = apply(hold, test.turns[i]);
      EXPECT_EQ(describe(got), describe(test.turns[i].expected)) << test.name << ", turn " << i + 1;
    }
  }
}

}  // namespace
}  // namespace window
