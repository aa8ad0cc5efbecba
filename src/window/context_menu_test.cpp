#include "window/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace window {
namespace {

using Item = ContextItem;

// The menus the web view offers: on the page's body, on a link, on selected
// text, and in a field (spelling guesses, editing items, input methods).
TEST(ContextMenu, OnlyTheEditingItemsOfEditableTextStay) {
  struct Case {
    std::string where;
    std::vector<Item> items;
    bool editable;
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"the card's body (Back, Forward, Stop, Reload)",
       {Item::Other, Item::Other, Item::Other, Item::Other},
       false,
       {false, false, false, false}},
      {"selected text outside a field",
       {Item::Copy, Item::Separator, Item::Other},
       false,
       {false, false, false}},
      {"an empty menu", {}, true, {}},
      {"a field",
       {Item::Other, Item::Other, Item::Separator, Item::Cut, Item::Copy, Item::Paste, Item::Delete,
        Item::Separator, Item::SelectAll, Item::Separator, Item::Other, Item::Other},
       true,
       {false, false, false, true, true, true, true, true, true, false, false, false}},
      {"a field whose editing items are split by dropped ones",
       {Item::Cut, Item::Separator, Item::Other, Item::Separator, Item::Paste},
       true,
       {true, true, false, false, true}},
      {"a field's menu with nothing to edit",
       {Item::Other, Item::Separator, Item::Other},
       true,
       {false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_context_items(c.items, c.editable), c.kept) << c.where;
}

}  // namespace
}  // namespace window
