#include "window/quit_road.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace window {
namespace {

using Step = QuitRoad::Step;
using std::chrono::milliseconds;

enum class Event {
  PageSpoke,
  Request,
  RequestBeforeSetUp,
  PageReady,
  WaitOver,
  ProcessEnded,
  // A new document replaced the page: a reload, after a crash or not.
  PageReplaced,
  // The page says it still takes keys typed before the quit.
  PageWaiting,
  Leave
};

// One event and the step the road answers (Nothing for events without one);
// for Leave, Step::Leave stands for "the window goes now" and Nothing for
// "it was going already". `at` is when it comes, counted from the road's
// start; without it a request comes at the start and the wait's timer fires
// when the road said the wait ends.
struct Turn {
  Event event;
  Step expected;
  std::optional<milliseconds> at = std::nullopt;
};

struct Case {
  std::string name;
  std::vector<Turn> turns;
};

const QuitRoad::Clock::time_point kStart{std::chrono::hours(1)};

Step apply(QuitRoad& road, const Turn& turn) {
  const QuitRoad::Clock::time_point at = turn.at ? kStart + *turn.at : kStart;
  switch (turn.event) {
    case Event::PageSpoke:
      road.page_spoke();
      return Step::Nothing;
    case Event::Request:
      return road.request(true, at);
    case Event::RequestBeforeSetUp:
      return road.request(false, at);
    case Event::PageReady:
      return road.page_ready();
    case Event::WaitOver:
      return road.page_wait_over(turn.at ? at : road.wait_ends_at());
    case Event::ProcessEnded:
      return road.page_process_ended();
    case Event::PageReplaced:
      return road.page_replaced();
    case Event::PageWaiting:
      road.page_waiting(at);
      return Step::Nothing;
    case Event::Leave:
      return road.begin_leaving() ? Step::Leave : Step::Nothing;
  }
  return Step::Nothing;
}

TEST(QuitRoad, EachTurnOfTheRoad) {
  const std::vector<Case> cases = {
      {"the page that spoke is told and its answer ends the wait",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait},
        {Event::PageReady, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::WaitOver, Step::Nothing}}},
      {"a page that never answers is left at the bound",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait},
        {Event::WaitOver, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::PageReady, Step::Nothing}}},
      {"a page that has not spoken is not waited for",
       {{Event::Request, Step::Leave}, {Event::Leave, Step::Leave}}},
      {"before the services start nobody would answer",
       {{Event::PageSpoke, Step::Nothing},
        {Event::RequestBeforeSetUp, Step::Leave},
        {Event::Leave, Step::Leave}}},
      {"a second request while quitting does nothing more",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait},
        {Event::Request, Step::Nothing},
        {Event::PageReady, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::Request, Step::Nothing},
        {Event::Leave, Step::Nothing}}},
      // A terminal's Ctrl+C reaches every process of its group: the page's
      // process may die while the page is being waited for.
      {"the page's process ending during the wait goes on at once, without a reload",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait},
        {Event::ProcessEnded, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::WaitOver, Step::Nothing}}},
      {"the page's process ending as the window goes is no news",
       {{Event::Request, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::ProcessEnded, Step::Nothing}}},
      {"the page's process ending outside a quit reloads it, and the quit waits for it only "
       "once the reloaded page has spoken",
       {{Event::PageSpoke, Step::Nothing},
        {Event::ProcessEnded, Step::ReloadPage},
        {Event::Request, Step::Leave}}},
      {"a reloaded page that spoke again is waited for",
       {{Event::PageSpoke, Step::Nothing},
        {Event::ProcessEnded, Step::ReloadPage},
        {Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait}}},
      {"a stray quit_ready or bound outside a quit does nothing",
       {{Event::PageSpoke, Step::Nothing},
        {Event::PageReady, Step::Nothing},
        {Event::WaitOver, Step::Nothing},
        {Event::Request, Step::TellPageAndWait}}},
      // The producer's reload, or the page's own: the new document has not
      // heard of the quit until it speaks.
      {"a page reloaded without a crash is not waited for until it has spoken",
       {{Event::PageSpoke, Step::Nothing},
        {Event::PageReplaced, Step::Nothing},
        {Event::Request, Step::Leave},
        {Event::Leave, Step::Leave}}},
      {"a page reloaded without a crash that spoke again is waited for",
       {{Event::PageSpoke, Step::Nothing},
        {Event::PageReplaced, Step::Nothing},
        {Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait}}},
      {"a page reloaded during the wait leaves nobody to answer: the quit goes on at once",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait},
        {Event::PageReplaced, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::PageReplaced, Step::Nothing}}},
      {"the page crashed, and its reload's new document is no news of its own",
       {{Event::PageSpoke, Step::Nothing},
        {Event::ProcessEnded, Step::ReloadPage},
        {Event::PageReplaced, Step::Nothing},
        {Event::Request, Step::Leave}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QuitRoad road;
    for (std::size_t i = 0; i < test.turns.size(); ++i) {
      EXPECT_EQ(apply(road, test.turns[i]), test.turns[i].expected) << "turn " << i;
    }
  }
}

// The wait for the page counts from its last word: the quit, or its saying
// that it still takes keys typed before it; never past the bound.
TEST(QuitRoad, TheWaitCountsFromThePagesLastWordUnderOneBound) {
  const auto ms = [](long long count) { return milliseconds(count); };
  const auto quiet = kPageQuitWait;
  const std::vector<Case> cases = {
      {"a silent page is waited for from the quit",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait, ms(0)},
        {Event::WaitOver, Step::KeepWaiting, quiet - ms(1)},
        {Event::WaitOver, Step::Leave, quiet}}},
      {"keys still coming put the end off: it counts from the last word",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait, ms(0)},
        {Event::PageWaiting, Step::Nothing, ms(3000)},
        {Event::PageWaiting, Step::Nothing, ms(6000)},
        {Event::WaitOver, Step::KeepWaiting, quiet},
        {Event::WaitOver, Step::KeepWaiting, ms(6000) + quiet - ms(1)},
        {Event::WaitOver, Step::Leave, ms(6000) + quiet},
        {Event::Leave, Step::Leave}}},
      {"an earlier word that comes late does not move the end back",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait, ms(0)},
        {Event::PageWaiting, Step::Nothing, ms(6000)},
        {Event::PageWaiting, Step::Nothing, ms(2000)},
        {Event::WaitOver, Step::KeepWaiting, quiet},
        {Event::WaitOver, Step::Leave, ms(6000) + quiet}}},
      {"keys that never stop: the window goes at the bound",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait, ms(0)},
        {Event::PageWaiting, Step::Nothing, kPageQuitBound - ms(2000)},
        {Event::WaitOver, Step::KeepWaiting, kPageQuitBound - ms(1)},
        {Event::PageWaiting, Step::Nothing, kPageQuitBound - ms(1)},
        {Event::WaitOver, Step::Leave, kPageQuitBound}}},
      {"the page's answer ends the wait whenever it comes",
       {{Event::PageSpoke, Step::Nothing},
        {Event::Request, Step::TellPageAndWait, ms(0)},
        {Event::PageWaiting, Step::Nothing, ms(7000)},
        {Event::PageReady, Step::Leave},
        {Event::Leave, Step::Leave},
        {Event::WaitOver, Step::Nothing, ms(20000)}}},
      {"a word outside a quit does not move a later quit's end",
       {{Event::PageSpoke, Step::Nothing},
        {Event::PageWaiting, Step::Nothing, ms(5000)},
        {Event::Request, Step::TellPageAndWait, ms(6000)},
        {Event::WaitOver, Step::KeepWaiting, ms(6000) + quiet - ms(1)},
        {Event::WaitOver, Step::Leave, ms(6000) + quiet}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QuitRoad road;
    for (std::size_t i = 0; i < test.turns.size(); ++i) {
      EXPECT_EQ(apply(road, test.turns[i]), test.turns[i].expected) << "turn " << i;
    }
  }
}

// The page's two bounds come from the window's, so that its wait for the
// keys ends in time for its save within the window's bound.
TEST(QuitRoad, ThePageIsToldItsBoundsWithTheQuit) {
  EXPECT_EQ(quit_payload(true), R"({"keysFenced":true,"keysQuietMs":10000,"keysWithinMs":57000})");
  EXPECT_EQ(quit_payload(false),
            R"({"keysFenced":false,"keysQuietMs":10000,"keysWithinMs":57000})");
  EXPECT_LE(kQuitKeysQuiet + kPageSaveTime, kPageQuitWait);
  EXPECT_LE(kQuitKeysWithin + kPageSaveTime, kPageQuitBound);
}

TEST(QuitRoad, TheStateFollowsTheRoad) {
  QuitRoad road;
  EXPECT_EQ(road.state(), QuitRoad::State::No);
  EXPECT_FALSE(road.quitting());
  road.page_spoke();
  road.request(true, kStart);
  EXPECT_EQ(road.state(), QuitRoad::State::WaitingForPage);
  EXPECT_TRUE(road.quitting());
  road.begin_leaving();
  EXPECT_EQ(road.state(), QuitRoad::State::Leaving);
  EXPECT_TRUE(road.quitting());
}

}  // namespace
}  // namespace window
