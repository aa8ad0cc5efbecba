/*
 * Decides in one pass from first to last which menu items stay, holding each separator back until
 * a later editing item shows that it stands between two kept ones.
 */
#include "window/context_menu.hpp"

#include <cstddef>

namespace window {

namespace {

bool is_editing(ContextItem item) {
  switch (item) {
    case ContextItem::Cut:
    case ContextItem::Copy:
    case ContextItem::Paste:
    case ContextItem::Delete:
    case ContextItem::SelectAll:
      return true;
    case ContextItem::Separator:
    case ContextItem::Other:
      return false;
  }
  return false;
}

}  // namespace

std::vector<bool> kept_context_items(std::span<const ContextItem> items, bool editable) {
  std::vector<bool> kept(items.size(), false);
  if (!editable) return kept;
  // A separator stays only between two kept items, and once.
  bool item_before = false;
  // The size, never a valid index, means that no separator is waiting.
  std::size_t pending_separator = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == ContextItem::Separator) {
      if (item_before && pending_separator == items.size()) pending_separator = i;
    } else if (is_editing(items[i])) {
      // In Cut, Separator, Other, Separator, Paste the separator at 1 waits and is kept on
      // reaching Paste; the one at 3 is dropped.
      if (pending_separator != items.size()) kept[pending_separator] = true;
      pending_separator = items.size();
      kept[i] = true;
      item_before = true;
    }
  }
  return kept;
}

}  // namespace window
