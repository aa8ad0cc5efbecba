#pragma once

// What stays of the web view's own context menu. The page is an app, not a
// document: outside editable text the browser's items (Back, Forward, Stop,
// Reload, Open Link, Inspect…) do nothing a producer wants, and Reload throws
// away what the page holds. In editable text only the editing items stay.

#include <span>
#include <vector>

namespace window {

// An item of the menu, as far as this choice goes; the toolkit's layer maps
// its own actions onto these.
enum class ContextItem { Cut, Copy, Paste, Delete, SelectAll, Separator, Other };

// For each item of `items`, whether it stays: none outside editable text; in
// it the editing items, with the separators that still stand between two kept
// items. An empty menu is not shown at all.
std::vector<bool> kept_context_items(std::span<const ContextItem> items, bool editable);

}  // namespace window
