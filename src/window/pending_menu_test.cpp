#include "window/pending_menu.hpp"

#include <gtest/gtest.h>

namespace window {
namespace {

// Escape while the menu waits for its button's release closes it, and is
// used up; with no menu waiting it goes on to the page (to fold the card).
TEST(PendingMenu, EscapeWhileTheMenuWaitsCancelsItAndIsUsedUp) {
  PendingMenu menu;
  EXPECT_FALSE(menu.cancel()) << "nothing waits: Escape is the page's";

  const auto ticket = menu.request();
  EXPECT_TRUE(menu.waiting());
  EXPECT_TRUE(menu.cancel());
  EXPECT_FALSE(menu.take(ticket)) << "the release after Escape opens nothing";
  EXPECT_FALSE(menu.cancel()) << "a second Escape folds the card";
}

TEST(PendingMenu, OnlyTheLatestRequestOpensAndOnlyOnce) {
  PendingMenu menu;
  const auto first = menu.request();
  const auto second = menu.request();
  EXPECT_FALSE(menu.take(first));
  EXPECT_TRUE(menu.take(second));
  EXPECT_FALSE(menu.take(second));
  EXPECT_FALSE(menu.cancel()) << "an open menu closes on its own Escape";
  EXPECT_FALSE(menu.take(0));
}

}  // namespace
}  // namespace window
