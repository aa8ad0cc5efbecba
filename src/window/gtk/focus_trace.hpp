#pragma once

// With KELVARA_FOCUS_TRACE set, where the keyboard went: the window's focus
// widget and active state, grabs that take the keys from the web view (a
// menu, a drag), and in the page every element that takes or loses the focus,
// with a line when the focus falls to the page's body and why the element
// that had it let it go (disabled, removed, hidden). Keys that stop reaching
// the page leave their trail on standard error (the window's lines) and
// standard output (the page's, as console lines). The header's menu that waits
// for its button's release, and Escape cancelling it, leave a line too: the
// end-to-end card test waits on them.

#include <gtk/gtk.h>

#include <string>

namespace window::gtk {

bool focus_trace_on();

// One line "focus: <text>", only while the trace is on.
void trace_focus_line(const std::string& text);

// The window's side; `view` is the web view inside `window`.
void trace_window_focus(GtkWindow* window, GtkWidget* view);

// The page's side, a script run at the start of every load of the page.
const char* page_focus_trace_script();

}  // namespace window::gtk
