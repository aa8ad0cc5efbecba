#include "window/quit_road.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace window {
namespace {

using Step = QuitRoad::Step;

enum class Event {
  PageSpoke,
  Request,
  RequestBeforeSetUp,
  PageReady,
  WaitOver,
  ProcessEnded,
  Leave
};

// One event and the step the road answers (Nothing for events without one);
// for Leave, Step::Leave stands for "the window goes now" and Nothing for
// "it was going already".
struct Turn {
  Event event;
  Step expected;
};

struct Case {
  std::string name;
  std::vector<Turn> turns;
};

Step apply(QuitRoad& road, Event event) {
  switch (event) {
    case Event::PageSpoke:
      road.page_spoke();
      return Step::Nothing;
    case Event::Request:
      return road.request(true);
    case Event::RequestBeforeSetUp:
      return road.request(false);
    case Event::PageReady:
      return road.page_ready();
    case Event::WaitOver:
      return road.page_wait_over();
    case Event::ProcessEnded:
      return road.page_process_ended();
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
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QuitRoad road;
    for (std::size_t i = 0; i < test.turns.size(); ++i) {
      EXPECT_EQ(apply(road, test.turns[i].event), test.turns[i].expected) << "turn " << i;
    }
  }
}

TEST(QuitRoad, TheStateFollowsTheRoad) {
  QuitRoad road;
  EXPECT_EQ(road.state(), QuitRoad::State::No);
  EXPECT_FALSE(road.quitting());
  road.page_spoke();
  road.request(true);
  EXPECT_EQ(road.state(), QuitRoad::State::WaitingForPage);
  EXPECT_TRUE(road.quitting());
  road.begin_leaving();
  EXPECT_EQ(road.state(), QuitRoad::State::Leaving);
  EXPECT_TRUE(road.quitting());
}

}  // namespace
}  // namespace window
