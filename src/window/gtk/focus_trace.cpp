/*
 * Reports where the keyboard focus goes, from two sides: handlers connected to the window's and
 * the view's signals write diagnostic lines, and a script for the page logs the same from inside
 * the document. The handlers keep no state and only observe, so they may be left connected for as
 * long as the widgets live. The environment variable is read anew on each query, not remembered.
 */
#include "window/gtk/focus_trace.hpp"

#include <string>

#include "common/diag.hpp"

namespace window::gtk {

namespace {

// Null is a normal input: the toolkit passes it when the window is left without a focus widget,
// and there may be no grab holder.
std::string name_of(GtkWidget* widget) {
  return widget ? G_OBJECT_TYPE_NAME(widget) : "nothing";
}

// Writes whether or not the trace is on; the check is up to whoever calls it or connects the
// handlers.
void line(const std::string& text) {
  common::diag_line("focus: " + text);
}

// Runs when the window is moved or resized. Without a seat or a pointer device the position stays
// "unknown" and the line is still written.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  std::string pointer = "unknown";
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  if (GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    // The far edges are outside: a window at x 100 and 200 wide holds the pointer from 100 to 299,
    // not at 300.
    const bool inside = x >= event->x && x < event->x + event->width && y >= event->y &&
                        y < event->y + event->height;
    pointer = std::to_string(x) + "," + std::to_string(y) + (inside ? " (inside)" : " (outside)");
  }
  line("the window is at " + std::to_string(event->x) + "," + std::to_string(event->y) + " " +
       std::to_string(event->width) + "x" + std::to_string(event->height) + ", the pointer at " +
       pointer);
  // FALSE lets the toolkit's own handling of the event go on; TRUE would stop it here.
  return FALSE;
}

}  // namespace

// Being set is enough: an empty value or "0" turns the trace on too.
bool focus_trace_on() {
  return g_getenv("KELVARA_FOCUS_TRACE") != nullptr;
}

void trace_focus_line(const std::string& text) {
  if (focus_trace_on()) line(text);
}

// Connects without asking focus_trace_on(), so the caller must ask first. A second call for the
// same window would write every line twice.
void trace_window_focus(GtkWindow* window, GtkWidget* view) {
  g_signal_connect(window, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* widget, gpointer) {
                     line("the window's focus widget is now " + name_of(widget));
                   }),
                   nullptr);
  g_signal_connect(window, "notify::is-active",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                     // The notification says only that the property changed, so the new value is
                     // read from the window.
                     line(gtk_window_is_active(GTK_WINDOW(object)) ? "the window is active"
                                                                   : "the window is inactive");
                   }),
                   nullptr);
  // Without a window manager, and with one whose focus follows the pointer,
  // the keys go to the window under the pointer: where the window went and
  // where the pointer was say whether they still reach it.
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(view, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     line("the web view has the keyboard");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     line("the web view lost the keyboard");
                     return FALSE;
                   }),
                   nullptr);
  // The flag is FALSE when a grab begins to shadow the view and TRUE when the view is free of it
  // again, hence the order of the two texts.
  g_signal_connect(view, "grab-notify", G_CALLBACK(+[](GtkWidget*, gboolean released, gpointer) {
                     GtkWidget* holder = gtk_grab_get_current();
                     line(released ? "a grab that shadowed the web view ended"
                                   : "a grab (" + name_of(holder) + ") shadows the web view");
                   }),
                   nullptr);
}

// The listeners on the document use the capture phase, so an element's handler that stops the
// event cannot hide it from the log. A move from one field to another gives only the "from" and
// "to" lines; the "fell to" line needs the focus to be on the body, or nowhere, a frame later.
// "hidden" is tested only on connected elements, as a removed one has no boxes either: a disabled
// button taken out of the page reads "removed, disabled". The returned text is a literal that the
// caller must not free.
const char* page_focus_trace_script() {
  return R"js((() => {
  const describe = (element) => {
    if (!element) return 'nothing';
    if (element === document.body) return 'the body';
    let text = element.tagName.toLowerCase();
    if (element.id) text += '#' + element.id;
    const named = element.getAttribute('aria-label') || element.getAttribute('name') ||
      element.getAttribute('placeholder') || (element.textContent || '').trim().slice(0, 30);
    if (named) text += ' "' + named + '"';
    return text;
  };
  const state = (element) => [
    element.isConnected ? '' : 'removed',
    element.matches && element.matches(':disabled') ? 'disabled' : '',
    element.isConnected && element.getClientRects().length === 0 ? 'hidden' : '',
  ].filter(Boolean).join(', ') || 'still there';
  const log = (text) => console.info('focus: ' + text);
  document.addEventListener('focusin', (event) => log('to ' + describe(event.target)), true);
  document.addEventListener('focusout', (event) => {
    const left = event.target;
    log('from ' + describe(left) + ' to ' + describe(event.relatedTarget));
    // Where it ended up once the change that moved it has run its course.
    requestAnimationFrame(() => {
      const now = document.activeElement;
      if (now && now !== document.body) return;
      log('fell to ' + describe(now) + ' after ' + describe(left) + ' (' + state(left) + ')' +
        (document.hasFocus() ? '' : '; the page does not have the keyboard'));
    });
  }, true);
  window.addEventListener('blur', () => log('the page lost the keyboard'));
  window.addEventListener('focus', () => log('the page has the keyboard, on ' + describe(document.activeElement)));
})();)js";
}

}  // namespace window::gtk
